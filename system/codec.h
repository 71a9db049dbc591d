// System services: code page 936 text at the edges of the program. GB18030 is used
// because it is a superset: every byte string of code page 936 decodes, and every Unicode
// text encodes. Nothing here fails: bytes that form no character become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// UTF-8 -> GB18030. Unicode has no text GB18030 cannot hold, so nothing is lost.
std::string Utf8ToGb(std::string_view utf8);
// GB18030 -> UTF-8; bytes that form no character become U+FFFD.
std::string GbToUtf8(std::string_view gb);
// UTF-8 -> UTF-16, the form of a Windows console's wide-character calls; each byte that is
// not part of well-formed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 -> UTF-8, the way back for the system's wide-character answers (names, messages);
// a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// The code page 936 rendering of a path in the system's own form.
std::string PathToText(std::string_view nativePath);

// Decodes a stream that arrives in pieces: a character whose bytes are split between
// two pieces comes out whole with the second piece.
class GbStreamDecoder {
 public:
  GbStreamDecoder();
  ~GbStreamDecoder();
  GbStreamDecoder(const GbStreamDecoder&) = delete;
  GbStreamDecoder& operator=(const GbStreamDecoder&) = delete;

  // Returns the UTF-8 text of every character completed by `bytes`.
  std::string Feed(std::string_view bytes);
  void Reset() { pending_.clear(); }
  std::size_t Pending() const { return pending_.size(); }

 private:
  std::string pending_;
};

}  // namespace sys
