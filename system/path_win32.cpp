#include "system/path.h"

#include <windows.h>

#include "system/codec.h"

namespace sys {

std::string JoinDialogPath(const std::string& folder, const std::string& name) {
  return folder + '\\' + name;
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // The failure value has every bit set, so it must be ruled out before the folder bit means
  // anything.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

std::wstring WidePath(const std::string& utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

// FILETIME counts 100 ns from 1601; the Unix epoch is this many seconds later.
constexpr std::int64_t kEpochGapSeconds = 11644473600;

}  // namespace

bool Exists(const std::string& path) {
  return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FolderOf(const std::string& path) {
  const auto sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return path.size() == 2 && path[1] == ':' ? path : ".";
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

std::int64_t FreeSpace(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(WidePath(folder).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

std::int64_t ModifiedTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  ULARGE_INTEGER t{};
  t.LowPart = data.ftLastWriteTime.dwLowDateTime;
  t.HighPart = data.ftLastWriteTime.dwHighDateTime;
  return static_cast<std::int64_t>(t.QuadPart / 10000000) - kEpochGapSeconds;
}

bool SetModifiedTime(const std::string& path, std::int64_t seconds) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER t{};
  t.QuadPart = static_cast<ULONGLONG>(seconds + kEpochGapSeconds) * 10000000;
  FILETIME written{t.LowPart, t.HighPart};
  const bool done = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return done;
}

std::string NameInSystem(std::string_view received) {
  // Well-formed UTF-8 comes back unchanged through UTF-16; anything else is read as the code
  // page most such names were written in.
  if (Utf16ToUtf8(Utf8ToUtf16(received)) == received) return std::string(received);
  return GbToUtf8(received);
}

}  // namespace sys
