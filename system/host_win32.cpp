#include <windows.h>

#include <string>

#include "system/codec.h"
#include "system/host.h"

namespace sys {

std::string HostName() {
  // The DNS name, as the line's other machines know this one; UTF-8 like every text here.
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name), size));
}

}  // namespace sys
