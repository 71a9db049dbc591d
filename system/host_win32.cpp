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

std::string ProcessName(int pid) {
  if (pid <= 0) return {};
  // The limited right is enough, and is given for another user's processes too.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return {};
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const BOOL known = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!known) return {};
  const std::u16string_view full(reinterpret_cast<const char16_t*>(path), size);
  // The program file's name, as the user sees it in the task manager.
  const std::size_t slash = full.find_last_of(u"\\/");
  return Utf16ToUtf8(slash == std::u16string_view::npos ? full : full.substr(slash + 1));
}

}  // namespace sys
