/*
 * Turns code page 936 text into UTF-8 and writes it to standard output, flushed at each call.
 */
#include "cli/console.h"

#include <cstdio>

#include "system/codec.h"

namespace cli {

std::string ForConsole(std::string_view gb) {
  std::string text = sys::GbToUtf8(gb);
  std::string out;
  out.reserve(text.size());
  // Only a CR directly before an LF is dropped; a lone or final CR stays.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

void Print(std::string_view gb) {
  WriteOut(ForConsole(gb));
}

void WriteOut(std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

}  // namespace cli
