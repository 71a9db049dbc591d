/*
 * Joins with a backslash; the folder test turns the UTF-8 path into UTF-16 and asks for its
 * attributes.
 */
#include "system/path.h"

#include <windows.h>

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

}  // namespace sys
