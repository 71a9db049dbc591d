// Whole-file access on Windows: share mode 0 gives the exclusive hold.
#include <windows.h>

#include <cerrno>
#include <cwctype>

#include "system/file_io.h"

namespace sys {
namespace {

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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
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

int File::OpenRead(const std::string& path) {
  Close();
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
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

int File::OpenWrite(const std::string& path, WriteMode mode) {
  Close();
  // A growing capture is written out so that it can be followed: others may read it
  // meanwhile, but no other program may write it.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         mode == WriteMode::New ? CREATE_NEW : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // Only one program writes the file, so its end stays where it was found.
  if (mode == WriteMode::Append &&
      SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR) {
    const int e = ErrnoOf(GetLastError());
    Close();
    return e;
  }
  return 0;
}

int File::Truncate() {
  if (int e = SeekToStart()) return e;
  return SetEndOfFile(H(handle_)) ? 0 : ErrnoOf(GetLastError());
}

int File::TruncateTo(std::int64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = size;
  if (!SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN)) return ErrnoOf(GetLastError());
  return SetEndOfFile(H(handle_)) ? 0 : ErrnoOf(GetLastError());
}

int File::ReadLastByte(char& byte, bool& got) const {
  got = false;
  // A handle of its own on this same file: a writer shares reading, so the look is let in.
  HANDLE h = ReOpenFile(H(handle_), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  int e = 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    e = ErrnoOf(GetLastError());
  } else if (size.QuadPart > 0) {
    LARGE_INTEGER at{};
    at.QuadPart = size.QuadPart - 1;
    DWORD n = 0;
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, &byte, 1, &n, nullptr))
      e = ErrnoOf(GetLastError());
    got = e == 0 && n == 1;
  }
  CloseHandle(h);
  return e;
}

int RemoveFile(const std::string& path) {
  return DeleteFileW(Wide(path).c_str()) ? 0 : ErrnoOf(GetLastError());
}

namespace {

// The device a path names ("COM5", "\\.\COM12", "nul"), upper-cased; empty for a path
// in a file system. A device is told by its name and never opened here: opening a serial
// port, even to ask who it is, moves its modem lines.
std::wstring DeviceName(const std::string& path) {
  std::wstring w = Wide(path);
  for (auto& c : w) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towupper(c));
  const bool prefixed = w.starts_with(L"\\\\.\\");
  if (prefixed) w.erase(0, 4);
  if (!w.empty() && w.back() == L':') w.pop_back();
  if (!prefixed && w.find(L'\\') != std::wstring::npos) return {};
  for (const wchar_t* fixed : {L"CON", L"PRN", L"AUX", L"NUL"})
    if (w == fixed) return w;
  const bool numbered = (w.starts_with(L"COM") || w.starts_with(L"LPT")) && w.size() > 3 &&
                        w.find_first_not_of(L"0123456789", 3) == std::wstring::npos;
  // Only COM1-9 and LPT1-9 are devices without the prefix; "COM12" alone is a file.
  return numbered && (prefixed || w.size() == 4) ? w : std::wstring();
}

// The volume and index that identify a file; false when it will not open.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // No access asked: a file held open by others still tells who it is.
  HANDLE h =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  const std::wstring da = DeviceName(a), db = DeviceName(b);
  if (!da.empty() || !db.empty()) return da == db;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return FileIdentity(a, ia) && FileIdentity(b, ib) && SameIdentity(ia, ib);
}

bool IsStandardInput(const std::string& path) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  BY_HANDLE_FILE_INFORMATION ii{}, ip{};
  return DeviceName(path).empty() && in != nullptr && in != INVALID_HANDLE_VALUE &&
         GetFileType(in) == FILE_TYPE_DISK && GetFileInformationByHandle(in, &ii) &&
         FileIdentity(path, ip) && SameIdentity(ii, ip);
}

bool File::IsRegular() const {
  return IsOpen() && GetFileType(H(handle_)) == FILE_TYPE_DISK;
}

bool File::IsAt(const std::string& path) const {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  return IsOpen() && GetFileInformationByHandle(H(handle_), &open) && FileIdentity(path, named) &&
         SameIdentity(open, named);
}

int File::Size(std::int64_t& size) {
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(H(handle_), &s)) return ErrnoOf(GetLastError());
  size = s.QuadPart;
  return 0;
}

int File::SeekToStart() {
  return SetFilePointer(H(handle_), 0, nullptr, FILE_BEGIN) == 0 ? 0 : ErrnoOf(GetLastError());
}

int File::Read(void* buffer, std::size_t count, std::size_t& got) {
  DWORD n = 0;
  DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  got = 0;
  if (!ReadFile(H(handle_), buffer, want, &n, nullptr)) return ErrnoOf(GetLastError());
  got = n;
  return 0;
}

int File::WriteAll(const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD put = 0;
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!WriteFile(H(handle_), p, want, &put, nullptr)) return ErrnoOf(GetLastError());
    p += put;
    count -= put;
  }
  return 0;
}

int File::Sync() {
  if (FlushFileBuffers(H(handle_))) return 0;
  const DWORD error = GetLastError();
  // A console or a pipe keeps nothing to flush.
  return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ? 0 : ErrnoOf(error);
}

void File::Close() {
  if (handle_ != kNone) CloseHandle(H(handle_));
  handle_ = kNone;
}

}  // namespace sys

namespace sys {

Snapshot ReadSnapshot(const std::string& path, std::int64_t maxBytes, std::string& bytes) {
  bytes.clear();
  // Share mode read: other readers are welcome, no program may write while it is held.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {SnapshotError::Open, ErrnoOf(GetLastError())};
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  if (GetFileType(h) != FILE_TYPE_DISK) return {SnapshotError::NotRegular, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {SnapshotError::Open, ErrnoOf(GetLastError())};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {SnapshotError::NotRegular, 0};
  const std::int64_t size =
      (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) return {SnapshotError::TooLarge, 0};
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    const std::size_t left = bytes.size() - got;
    const DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    if (!ReadFile(h, bytes.data() + got, want, &n, nullptr)) {
      const int e = ErrnoOf(GetLastError());
      bytes.clear();
      return {SnapshotError::Read, e};
    }
    if (n == 0) break;
    got += n;
  }
  if (got != bytes.size()) {
    bytes.clear();
    return {SnapshotError::Changed, 0};
  }
  return {};
}

}  // namespace sys
