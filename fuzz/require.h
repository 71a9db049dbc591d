// What a fuzz target asserts: a broken property prints what broke and aborts, which the
// fuzzer takes for a crash and keeps the input that caused it (crash-<hash> in its folder).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

// `name` is printed with its bytes escaped, since the inputs hold NULs and high bytes.
inline void Require(bool holds, const char* property, std::string_view name = {},
                    std::string_view other = {}) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", property);
  for (std::string_view text : {name, other}) {
    std::fputs("  \"", stderr);
    for (unsigned char c : text)
      if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"')
        std::fputc(c, stderr);
      else
        std::fprintf(stderr, "\\x%02X", c);
    std::fputs("\"\n", stderr);
  }
  std::abort();
}

}  // namespace fuzz
