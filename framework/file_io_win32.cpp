// Whole-file access on Windows: share mode 0 gives the exclusive hold.
#include <windows.h>

#include <cerrno>

#include "framework/file_io.h"

namespace fw {
namespace {

// The first call only measures and the second converts into a buffer of that length. The byte
// count is passed explicitly, so no terminator is counted in `n`.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

HANDLE H(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

// The old handle is closed before the new one is taken over, or it would leak. The source is left
// at kNone so that its destructor does not close the handle now owned here.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

int File::OpenRead(const std::string& path) {
  Close();
  // While this handle is open, another open of the same file fails with ERROR_SHARING_VIOLATION,
  // which ErrnoOf reports as EBUSY.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not null. handle_ is still kNone after
  // Close, so IsOpen stays false.
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

int File::CreateWrite(const std::string& path) {
  Close();
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

std::int64_t File::Size() {
  LARGE_INTEGER size{};
  return GetFileSizeEx(H(handle_), &size) ? size.QuadPart : -1;
}

int File::SeekToStart() {
  return SetFilePointer(H(handle_), 0, nullptr, FILE_BEGIN) == 0 ? 0 : EIO;
}

std::int64_t File::Read(void* buffer, std::size_t count) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call asks for 1 GiB at most; ReadFull loops to get more.
  DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  if (!ReadFile(H(handle_), buffer, want, &got, nullptr)) return -1;
  return got;
}

std::int64_t File::ReadFull(void* buffer, std::size_t count) {
  auto* p = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    std::int64_t n = Read(p + got, count - got);
    if (n < 0) return -1;
    // The end of the file is no error: the caller sees a count smaller than it asked for.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

int File::WriteAll(const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD put = 0;
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    // Bytes written by earlier rounds stay in the file when a later one fails.
    if (!WriteFile(H(handle_), p, want, &put, nullptr)) return ErrnoOf(GetLastError());
    p += put;
    count -= put;
  }
  return 0;
}

void File::Close() {
  if (handle_ != kNone) CloseHandle(H(handle_));
  handle_ = kNone;
}

}  // namespace fw
