/*
 * Translates line settings to the serial library's numeric codes and back, and port numbers to
 * names and back. Both directions of the baud lookup search the same table, and a value with no
 * match gives 0, -1 or an empty optional.
 */
#include <cstdio>
#include <cstdlib>

#include "serial/serial_library.h"

namespace serial {

int BaudOfCode(int code) {
  for (const auto& b : kBaudCodes)
    if (b.code == code) return b.baud;
  return 0;
}

int CodeOfBaud(int baud) {
  for (const auto& b : kBaudCodes)
    if (b.baud == baud) return b.code;
  return -1;
}

std::optional<Codes> EncodeSettings(const LineSettings& s) {
  const int baudCode = CodeOfBaud(s.baud);
  // Checked before the tables are indexed: data bits 5 to 8 become indexes 0 to 3.
  if (baudCode < 0 || s.dataBits < 5 || s.dataBits > 8 || (s.stopBits != 1 && s.stopBits != 2))
    return std::nullopt;
  int parity;
  switch (s.parity) {
    case 'N':
      parity = kParityCodes[0];
      break;
    case 'O':
      parity = kParityCodes[1];
      break;
    case 'E':
      parity = kParityCodes[2];
      break;
    default:
      return std::nullopt;
  }
  return Codes{baudCode, kDataBitsCodes[s.dataBits - 5] | kStopBitsCodes[s.stopBits - 1] | parity};
}

std::optional<LineSettings> DecodeSettings(int baudCode, int mode) {
  LineSettings s;
  s.baud = BaudOfCode(baudCode);
  // Unknown mode bits are refused, not dropped.
  if (s.baud == 0 || (mode & ~(kDataBitsMask | kStopBitsMask | kParityMask)) != 0)
    return std::nullopt;
  s.dataBits = 5 + (mode & kDataBitsMask);
  s.stopBits = (mode & kStopBitsMask) ? 2 : 1;
  switch (mode & kParityMask) {
    case 0:
      s.parity = 'N';
      break;
    case 8:
      s.parity = 'O';
      break;
    case 24:
      s.parity = 'E';
      break;
    default:
      return std::nullopt;
  }
  return s;
}

std::string SerialLibrary::PortName(int port) const {
  char name[16];
  // The longest 32-bit number takes 11 characters, so with "COM" and the terminator 15 of the 16
  // are used.
  std::snprintf(name, sizeof name, "COM%d", port);
  return name;
}

// Names must match exactly: "COM03" does not find port 3.
int SerialLibrary::PortByName(std::string_view name) {
  for (int n = 1; n <= kMaxPort; ++n)
    if (PortName(n) == name) return n;
  return 0;
}

}  // namespace serial
