// Streams as boards send them, with zero bytes where reads begin, end and split a
// character: every receive path is checked against this one table. The capture keeps every
// byte; the window's text keeps every byte but the zeros, in order.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

struct ZeroStream {
  const char* name;
  std::vector<std::string> reads;  // as the port hands them over, one read each

  std::string Bytes() const {
    std::string all;
    for (const auto& r : reads) all += r;
    return all;
  }
  std::string WithoutZeros() const {
    std::string text = Bytes();
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
  }
};

inline void PrintTo(const ZeroStream& s, std::ostream* os) {
  *os << s.name;
}

inline std::vector<ZeroStream> ZeroStreams() {
  using namespace std::string_literals;
  std::string everyValue;
  for (int i = 0; i < 256; ++i) everyValue += static_cast<char>(i);
  return {
      {"ZeroFirstInARead", {"\0boot banner\r\n"s, "\0ready\r\n"s}},
      {"ZeroLastInARead", {"boot\r\n\0"s, "next line\r\n\0"s}},
      {"ZerosInTheMiddle", {"ABC\0DEF\r\nline two\r\n\0\xff\0end\r\n"s}},
      {"OnlyZerosInARead", {"a"s, "\0\0\0"s, "b\r\n"s}},
      {"EveryByteValue", {everyValue.substr(0, 100), everyValue.substr(100)}},
      // "串" (B4 AE) split over two reads, a zero just before and just after it.
      {"SplitCharacterBesideAZero", {"A\0\xB4"s, "\xAE\0B\r\n"s}},
  };
}
