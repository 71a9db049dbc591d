/*
 * Turns typed text into the bytes of one send, and bytes back into hex text. OutgoingBytes takes
 * the text as it stands or through ParseHex, then adds the line end. Results are built in a local
 * string first, so a refusal leaves the caller's string as it was.
 */
#include "terminal/send_text.h"

#include <algorithm>

#include "system/codec.h"

namespace term {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

HexRefusal RefusalAt(std::string_view text, std::size_t offset, HexRefusal::Why why) {
  // Counted in decoded characters, so that a Chinese character before it counts once.
  const std::string before = sys::GbToUtf8(text.substr(0, offset));
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so only first bytes count.
  const auto starts = std::count_if(before.begin(), before.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  return {why, offset, static_cast<std::size_t>(starts) + 1};
}

}  // namespace

std::optional<HexRefusal> ParseHex(std::string_view text, std::string& bytes) {
  std::string out;
  out.reserve(text.size() / 2);
  std::optional<std::size_t> half;  // where the pending first digit stands
  int high = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const int n = Nibble(c);
    if (n >= 0) {
      if (half) {
        out.push_back(static_cast<char>(high << 4 | n));
        half.reset();
      } else {
        high = n;
        half = i;
      }
    } else if (!IsSpace(c)) {
      return RefusalAt(text, i, HexRefusal::NotHex);
    } else if (half) {
      return RefusalAt(text, *half, HexRefusal::HalfByte);
    }
  }
  if (half) return RefusalAt(text, *half, HexRefusal::HalfByte);
  bytes = std::move(out);
  return std::nullopt;
}

std::string FormatHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto u = static_cast<unsigned char>(b);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0xF]);
  }
  return out;
}

std::optional<HexRefusal> OutgoingBytes(std::string_view text, bool hex, LineEnd end,
                                        std::string& out) {
  std::string bytes;
  if (!hex)
    bytes = text;
  else if (auto refused = ParseHex(text, bytes))
    return refused;
  // Added after parsing, so hex text gets it too: "41" with Lf gives 41 0A, and empty text gives
  // the line end alone.
  for (const LineEndRow& row : kLineEnds)
    if (row.end == end) bytes.append(row.bytes);
  out = std::move(bytes);
  return std::nullopt;
}

}  // namespace term
