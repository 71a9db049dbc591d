// System services: CRC-32 (the polynomial of zip and Ethernet), for telling whether an image
// arrived whole. Cannot fail.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sys {

inline std::uint32_t Crc32(std::string_view data, std::uint32_t crc = 0) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// A CRC-32 as every text of ours writes it (the reports, --expect's {crc32}, the board's
// banner): eight zero-padded lower-case hex digits.
inline std::string Crc32Text(std::string_view data) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(Crc32(data)));
  return text;
}

}  // namespace sys
