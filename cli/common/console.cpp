#include "cli/common/console.h"

#include <cstdio>

#include "system/codec.h"

namespace cli {

std::string ForConsole(std::string_view gb) {
  const std::string text = sys::GbToUtf8(gb);
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') folded += text[i];
  std::string out;
  out.reserve(folded.size());
  AppendShown(out, folded);
  return out;
}

void AppendShown(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // A board's bytes must not drive the user's terminal: other control characters (C0,
    // DEL and the C1 range, which UTF-8 writes as C2 80..9F) are shown escaped.
    const bool c1 = c == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F || c1) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X",
                    c1 ? static_cast<unsigned char>(utf8[++i]) : c);
      out += escaped;
      continue;
    }
    out += utf8[i];
  }
}

std::string WithCrLf(std::string_view text, bool& afterCr) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n' && !afterCr) out += '\r';
    out += c;
    afterCr = c == '\r';
  }
  return out;
}

void SayOnStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void Print(std::string_view gb) {
  WriteOut(ForConsole(gb));
}

bool WriteOut(std::string_view utf8) {
  if (utf8.empty()) return true;
  const bool whole = std::fwrite(utf8.data(), 1, utf8.size(), stdout) == utf8.size();
  return std::fflush(stdout) == 0 && whole;
}

}  // namespace cli
