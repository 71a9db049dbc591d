// Whole-file access on Windows: share mode 0 gives the exclusive hold.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cerrno>
#include <cwctype>
#include <thread>
#include <vector>

#include "system/codec.h"
#include "system/file_io.h"

namespace sys {
namespace {

// The first call only counts the UTF-16 units and the second fills a string of that size. Lengths
// are passed explicitly, so the count includes no terminator, and empty input gives an empty
// string.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

// Callers must pass the error before another system call can replace it. Several Windows codes
// share one errno value, and a code not listed becomes EIO.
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
  // If another handle to the file conflicts with this exclusive hold, the call fails with a
  // sharing violation, which comes back as EBUSY.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Close has already run, so a failed open leaves the object closed rather than on its earlier
  // file.
  if (h == INVALID_HANDLE_VALUE) return ErrnoOf(GetLastError());
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return 0;
}

namespace {

// The process's own: the user it runs as and the owner its new files get (an elevated
// administrator's files belong to the Administrators group).
struct OwnSids {
  std::vector<BYTE> user, owner;
};
std::vector<BYTE> TokenPart(TOKEN_INFORMATION_CLASS part) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, part, nullptr, 0, &size);
  std::vector<BYTE> bytes(size);
  if (size == 0 || !GetTokenInformation(token, part, bytes.data(), size, &size)) bytes.clear();
  CloseHandle(token);
  return bytes;
}
bool IsOwn(PSID sid) {
  static const OwnSids own{TokenPart(TokenUser), TokenPart(TokenOwner)};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(own.user.data());
  const auto* owner = reinterpret_cast<const TOKEN_OWNER*>(own.owner.data());
  return (user && !own.user.empty() && EqualSid(sid, user->User.Sid)) ||
         (owner && !own.owner.empty() && EqualSid(sid, owner->Owner));
}

std::string Utf8(const std::wstring& w) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// "DOMAIN\name", or the SID's text where the account is unknown.
std::string AccountName(PSID sid) {
  wchar_t name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use{};
  if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    return Utf8(domainSize > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown user";
  const std::string s = Utf8(text);
  LocalFree(text);
  return s;
}

// The owner of what `h` is open on; `holder` keeps the descriptor it lives in.
PSID OwnerOf(HANDLE h, PSECURITY_DESCRIPTOR& holder) {
  PSID owner = nullptr;
  holder = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &holder) != ERROR_SUCCESS)
    return nullptr;
  return owner;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  std::wstring folder = path.substr(0, slash == 0 ? 1 : slash);
  if (!folder.empty() && folder.back() == L':') folder += L'\\';
  return folder;
}

// True when the link's owner is this user or the owner of the folder that holds it. The
// link is held (without a share for deleting) by the caller, so the one opened here to read
// its owner, which asks no access to its content, is that same link.
bool TrustedLink(const std::wstring& path, std::string& owner) {
  PSECURITY_DESCRIPTOR linkHolder = nullptr, folderHolder = nullptr;
  HANDLE link = CreateFileW(
      path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  PSID linkOwner = link != INVALID_HANDLE_VALUE ? OwnerOf(link, linkHolder) : nullptr;
  if (link != INVALID_HANDLE_VALUE) CloseHandle(link);
  bool trusted = false;
  if (linkOwner && IsOwn(linkOwner)) trusted = true;
  if (linkOwner && !trusted) {
    HANDLE folder = CreateFileW(FolderOf(path).c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
      PSID folderOwner = OwnerOf(folder, folderHolder);
      trusted = folderOwner && EqualSid(linkOwner, folderOwner);
      CloseHandle(folder);
    }
    owner = AccountName(linkOwner);
  }
  if (!linkOwner) owner = "an unknown user";
  LocalFree(linkHolder);
  LocalFree(folderHolder);
  return trusted;
}

}  // namespace

// The name is opened as it stands, a link as the link itself (FILE_FLAG_OPEN_REPARSE_POINT,
// and never a disposition that empties what it finds), so that whose link it is can be read
// from the very link that will be followed. A link that passes is held, with no share for
// deleting, while it is followed: nobody can swap it in between.
int File::OpenOutput(const std::string& path, WriteMode mode, bool empty) {
  Close();
  refused_ = {};
  const std::wstring wide = Wide(path);
  // A capture grows while others may follow it; a file made whole (the report, the save)
  // is held exclusively while it is written.
  const DWORD share = empty ? 0 : FILE_SHARE_READ;
  const DWORD disposition = mode == WriteMode::New ? CREATE_NEW : OPEN_ALWAYS;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Another user's link may refuse to be written as itself: the refusal says whose it is.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    std::string owner;
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !TrustedLink(wide, owner)) {
      refused_ = {path, owner};
      return kLinkRefused;
    }
    return ErrnoOf(error);
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    std::string owner;
    if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK && !TrustedLink(wide, owner)) {
      CloseHandle(h);
      refused_ = {path, owner};
      return kLinkRefused;
    }
    // A link that may be followed, or another kind of reparse point (a junction, a file
    // kept in the cloud): what it leads to is opened while the name stays held.
    HANDLE followed = CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (followed == INVALID_HANDLE_VALUE) return ErrnoOf(error);
    h = followed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  stream_ = GetFileType(h) != FILE_TYPE_DISK;
  if (stream_) return 0;
  // Emptied only now that it is open and checked.
  int e = 0;
  if (empty) e = Truncate();
  // Only one program writes the file, so its end stays where it was found.
  if (e == 0 && mode == WriteMode::Append &&
      SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    e = ErrnoOf(GetLastError());
  if (e) Close();
  return e;
}

int File::CreateWrite(const std::string& path) {
  return OpenOutput(path, WriteMode::Keep, true);
}

int File::OpenWrite(const std::string& path, WriteMode mode) {
  return OpenOutput(path, mode, false);
}

int File::Truncate() {
  if (stream_) return 0;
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

namespace {

// A write to a pipe cannot wait on an event: the stop cancels it from another thread. The
// one write to a stream in progress, and since when.
std::atomic<HANDLE> g_writer{nullptr};
std::atomic<ULONGLONG> g_writingSince{0};
std::atomic<ULONGLONG> g_stoppedAt{0};
// A write that begins after the stop has this long to finish, as a full pipe's reader has
// on other systems the time it takes to read.
constexpr ULONGLONG kAfterStopMs = 500;

void CancelWaitingWrites() {
  for (;;) {
    const HANDLE writer = g_writer.load();
    const ULONGLONG since = g_writingSince.load();
    if (writer && (since <= g_stoppedAt.load() || GetTickCount64() - since >= kAfterStopMs))
      CancelSynchronousIo(writer);
    Sleep(50);
  }
}

}  // namespace

void SetOutputStop(std::intptr_t) {}

void StopOutputs() {
  if (g_stoppedAt.load() != 0) return;
  g_stoppedAt = GetTickCount64();
  std::thread(CancelWaitingWrites).detach();
}

int RemoveFile(const std::string& path) {
  return DeleteFileW(Wide(path).c_str()) ? 0 : ErrnoOf(GetLastError());
}

int RenameFile(const std::string& from, const std::string& to, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails with ERROR_ALREADY_EXISTS where a file is.
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags) ? 0 : ErrnoOf(GetLastError());
}

namespace {

// The device a path names ("COM5", "\\.\COM12", "nul"), upper-cased; empty for a path
// in a file system. A device is told by its name and never opened here: opening a serial
// port, even to ask who it is, moves its modem lines.
std::wstring DeviceName(const std::string& path) {
  std::wstring w = Wide(path);
  // Slashes are turned before the prefix is looked for, so "//./com12" is recognised too.
  for (auto& c : w) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towupper(c));
  const bool prefixed = w.starts_with(L"\\\\.\\");
  if (prefixed) w.erase(0, 4);
  // A trailing colon is dropped, so "com5:" gives "COM5". A bare "C:" becomes "C", which matches
  // no device below and ends as empty.
  if (!w.empty() && w.back() == L':') w.pop_back();
  // Without the prefix, a separator puts the name inside a folder: "logs\com5" counts as a file.
  if (!prefixed && w.find(L'\\') != std::wstring::npos) return {};
  for (const wchar_t* fixed : {L"CON", L"PRN", L"AUX", L"NUL"})
    if (w == fixed) return w;
  // The length test keeps out a bare "COM", whose search for a non-digit from position 3 would
  // also find nothing.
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
  // The backup flag in the call above lets a folder open as well, so folders can be compared like
  // files.
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

// A file index is unique only within its volume, so the volume serial number must match too. The
// index comes in two 32-bit halves.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

// Two spellings or hard links of one file compare equal. A path that will not open matches
// nothing, not even itself.
bool SameFile(const std::string& a, const std::string& b) {
  const std::wstring da = DeviceName(a), db = DeviceName(b);
  // One device and one file never match, since one name is empty. "com5" and "\\.\COM5:" both
  // become "COM5" and do.
  if (!da.empty() || !db.empty()) return da == db;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  return FileIdentity(a, ia) && FileIdentity(b, ib) && SameIdentity(ia, ib);
}

// True only when input is redirected from the disk file that the path names; a console or pipe
// fails the type test. The device check comes first, so FileIdentity never opens a serial port
// here.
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

// The path is looked up afresh, so this turns false once the open file has been renamed away or
// another has taken its name.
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

// SetFilePointer returns the new position, so 0 is the success value here.
int File::SeekToStart() {
  return SetFilePointer(H(handle_), 0, nullptr, FILE_BEGIN) == 0 ? 0 : ErrnoOf(GetLastError());
}

// One call may return less than asked, and success with `got` at 0 for a nonzero count means the
// end of a file. Requests are capped at 1 GiB because ReadFile takes a 32-bit count, so callers
// wanting more must loop.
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
  // The thread that a stop's cancelling finds, for as long as a stream's write may wait;
  // opened once and kept, so that the canceller never holds a handle closed meanwhile.
  thread_local const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  const HANDLE self = stream_ ? thread : nullptr;
  int e = 0;
  while (count > 0 && e == 0) {
    DWORD put = 0;
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (self) {
      g_writingSince = GetTickCount64();
      g_writer = self;
    }
    const bool ok = WriteFile(H(handle_), p, want, &put, nullptr);
    const DWORD error = ok ? NO_ERROR : GetLastError();
    if (self) g_writer = nullptr;
    if (!ok) e = error == ERROR_OPERATION_ABORTED ? EINTR : ErrnoOf(error);
    p += put;
    count -= put;
  }
  return e;
}

int File::Sync() {
  if (stream_) return 0;
  if (FlushFileBuffers(H(handle_))) return 0;
  const DWORD error = GetLastError();
  // A console or a pipe keeps nothing to flush.
  return error == ERROR_INVALID_HANDLE || error == ERROR_INVALID_FUNCTION ? 0 : ErrnoOf(error);
}

void File::Close() {
  if (handle_ != kNone) CloseHandle(H(handle_));
  handle_ = kNone;
  stream_ = false;
}

}  // namespace sys

namespace sys {

// One handle is held from the size query to the last read, so both concern the same file. Every
// failure leaves `bytes` empty.
Snapshot ReadSnapshot(const std::string& path, std::int64_t maxBytes, std::string& bytes) {
  bytes.clear();
  // Share mode read: other readers are welcome, no program may write while it is held.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {SnapshotError::Open, ErrnoOf(GetLastError())};
  // Closes the handle on every return below. The error values are built first, so closing cannot
  // disturb them.
  struct Closer {
    HANDLE h;
    ~Closer() { CloseHandle(h); }
  } closer{h};
  if (GetFileType(h) != FILE_TYPE_DISK) return {SnapshotError::NotRegular, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {SnapshotError::Open, ErrnoOf(GetLastError())};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {SnapshotError::NotRegular, 0};
  // The size comes in two halves: high 1 and low 0 make 4294967296. Widening before the shift
  // keeps the high bits.
  const std::int64_t size =
      (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Checked before the resize, so an oversized file costs no memory. A size equal to the limit
  // passes.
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
    // The file ended before its reported size; leaving the loop here lets the check below report
    // Changed.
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
