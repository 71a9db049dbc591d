// UTF-8 that arrives in pieces, as a board prints it over a serial line. Errors: none; a
// byte that starts no character, or whose sequence breaks off, comes out as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// How many bytes from `at` form one character of `s`: its length, 0 when `s` ends before
// the character does (and nothing so far is wrong), or -1 when the byte at `at` stands alone.
int Utf8CharacterAt(std::string_view s, std::size_t at);

// Checks a UTF-8 stream that comes in pieces: a character split between pieces comes out
// whole with the later one.
class Utf8Stream {
 public:
  std::string Feed(std::string_view bytes);
  void Reset() { pending_.clear(); }
  std::size_t Pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace term
