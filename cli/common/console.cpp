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
  return Shown(folded);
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

std::string Shown(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  AppendShown(out, utf8);
  return out;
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
  WriteErr(text);
}

void Print(std::string_view gb) {
  WriteOut(ForConsole(gb));
}

bool WriteOut(std::string_view utf8) {
  return WriteText(stdout, utf8);
}

bool WriteErr(std::string_view utf8) {
  return WriteText(stderr, utf8);
}

namespace {

std::string Formatted(const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

void OutPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  WriteOut(Formatted(format, args));
  va_end(args);
}

void ErrPrintf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  ErrVPrintf(format, args);
  va_end(args);
}

void ErrVPrintf(const char* format, std::va_list args) {
  WriteErr(Formatted(format, args));
}

}  // namespace cli
