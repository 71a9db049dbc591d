#include <windows.h>

#include "system/host.h"

namespace sys {

std::string HostName() {
  // The DNS name, as the line's other machines know this one; UTF-8 like every text here.
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  std::string text;
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), text.data(), n, nullptr, nullptr);
  return text;
}

}  // namespace sys
