#include "terminal/hex_rows.h"

#include <cstdio>

namespace term {

std::string HexRow(std::uint64_t offset, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char start[24];
  std::snprintf(start, sizeof start, "%08llX ", static_cast<unsigned long long>(offset));
  std::string row = start;
  for (std::size_t i = 0; i < kHexPerRow; ++i) {
    if (i == kHexPerRow / 2) row += ' ';
    if (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      row += ' ';
      row += kDigits[c >> 4];
      row += kDigits[c & 0xF];
    } else {
      row += "   ";
    }
  }
  row += "  |";
  for (const char c : bytes.substr(0, kHexPerRow)) row += c >= 0x20 && c < 0x7F ? c : '.';
  row += '|';
  return row;
}

}  // namespace term
