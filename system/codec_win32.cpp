// The codec on Windows: code page 54936 is GB18030.
#include <windows.h>

#include "system/codec.h"

namespace sys {
namespace {

constexpr UINT kGb18030 = 54936;

// The first call only counts the UTF-16 units, the second fills a string of just that size. With
// flags 0, malformed bytes are replaced rather than failing the call.
std::wstring ToWide(UINT cp, std::string_view s) {
  // The API takes a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string FromWide(UINT cp, const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Length of the GB18030 character that starts at s[i], or 0 when it is cut off.
std::size_t CharLength(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x81 || b == 0xFF) return 1;
  if (i + 1 >= s.size()) return 0;
  auto b2 = static_cast<unsigned char>(s[i + 1]);
  // A digit as second byte marks the four-byte form: 81 30 81 gives 0 until its fourth byte
  // arrives.
  if (b2 >= 0x30 && b2 <= 0x39) return i + 3 < s.size() ? 4 : 0;
  return 2;
}

}  // namespace

std::string Utf8ToGb(std::string_view utf8) {
  return FromWide(kGb18030, ToWide(CP_UTF8, utf8));
}
std::string GbToUtf8(std::string_view gb) {
  return FromWide(CP_UTF8, ToWide(kGb18030, gb));
}
std::string PathToText(std::string_view nativePath) {
  return Utf8ToGb(nativePath);
}

GbStreamDecoder::GbStreamDecoder() = default;
GbStreamDecoder::~GbStreamDecoder() = default;

std::string GbStreamDecoder::Feed(std::string_view bytes) {
  std::string in = pending_;
  in.append(bytes);
  std::size_t i = 0, complete = 0;
  while (i < in.size()) {
    std::size_t n = CharLength(in, i);
    if (n == 0) break;
    i += n;
    complete = i;
  }
  // For 41 B0, `complete` stops at 1 and B0 waits here; if A1 comes next, B0 A1 is decoded as one
  // character. CharLength gives 0 only with fewer than four bytes left, so at most three are held.
  pending_ = in.substr(complete);
  return GbToUtf8(std::string_view(in).substr(0, complete));
}

}  // namespace sys
