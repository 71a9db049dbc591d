// Texts between the program's code page 936 and the system's UTF-16; internal to the
// Win32 backend. UTF-8 is the step between, so that one codec serves every backend.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "system/codec.h"

namespace fw::win32 {

inline std::wstring Utf8ToWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

inline std::string WideToUtf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

inline std::wstring FromGb(std::string_view gb) {
  return Utf8ToWide(sys::GbToUtf8(gb));
}
inline std::string ToGb(std::wstring_view w) {
  return sys::Utf8ToGb(WideToUtf8(w));
}

}  // namespace fw::win32
