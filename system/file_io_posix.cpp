#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "system/file_io.h"

namespace sys {

namespace {

std::atomic<int> g_outputStop{-1};

// A descriptor closed when it goes out of scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int d) : fd(d) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// A link that keeps being swapped under the open is given up on as the system gives up on
// a chain of links.
constexpr int kMaxRounds = 40;

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return entry.pw_name;
  return std::to_string(uid);
}

// The folder and the last part of a path, as openat takes them; "dir/" names the folder
// itself, which a write then refuses as one.
void Split(const std::string& path, std::string& folder, std::string& last) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = std::string(".");
    last = path;
  } else {
    folder = std::string(path, 0, slash == 0 ? 1 : slash);
    last = std::string(path, slash + 1);
  }
  if (last.empty()) last = std::string(".");
}

bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An open's failure as the caller is told it: a FIFO without a reader says so.
int Failure(int error, int folder, const std::string& last) {
  struct stat st {};
  if (error == ENXIO && fstatat(folder, last.c_str(), &st, 0) == 0 && S_ISFIFO(st.st_mode))
    return kNoReader;
  return error;
}

// Opens `path` for writing with `flags`, never waiting for a reader, and follows a last part
// that is a symbolic link only when the link belongs to this user or to its folder's owner.
// The link's owner is read once the open without following has found a link there, and the
// open that follows it is checked afterwards: the name must still be that link and lead to
// the file opened, or it is all done again. Nothing is created through a link that could
// have been swapped: a link to nothing is resolved by its own text, each step by this rule.
// Returns the descriptor or -error.
int OpenForWriting(const std::string& path, int flags, RefusedLink& refused) {
  if (path.empty()) return -ENOENT;
  std::string folderPath, last, shown = path;
  Split(path, folderPath, last);
  Descriptor folder(::open(folderPath.c_str(), kFolderFlags));
  if (folder.fd < 0) return -errno;
  const int always = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (int round = 0; round < kMaxRounds; ++round) {
    int fd = ::openat(folder.fd, last.c_str(), flags | always | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    // A link there fails the open that does not follow it: ELOOP, or EACCES where the
    // system refuses to create through a link in a sticky folder that is neither the
    // opener's nor the folder owner's.
    const int error = errno;
    if (error != ELOOP && error != EACCES) return -Failure(error, folder.fd, last);
    struct stat link {
    }, owner{};
    if (fstatat(folder.fd, last.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(folder.fd, &owner) != 0)
      return -(error == EACCES ? EACCES : errno);
    if (!S_ISLNK(link.st_mode)) {
      if (error == EACCES) return -EACCES;
      continue;  // replaced since: looked at again
    }
    if (link.st_uid != geteuid() && link.st_uid != owner.st_uid) {
      refused = {shown, UserName(link.st_uid)};
      return -kLinkRefused;
    }
    fd = ::openat(folder.fd, last.c_str(), (flags & ~(O_CREAT | O_EXCL)) | always, 0666);
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(folder.fd, last.c_str(), target, sizeof target - 1);
      struct stat again {};
      if (n < 0) return -errno;
      if (n >= static_cast<ssize_t>(sizeof target - 1)) return -ENAMETOOLONG;
      if (fstatat(folder.fd, last.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
          !SameNode(again, link))
        continue;
      const std::string text(target, static_cast<std::size_t>(n));
      shown = text.starts_with('/') ? text : folderPath + "/" + text;
      std::string innerFolder;
      Split(text, innerFolder, last);
      Descriptor inner(::openat(folder.fd, innerFolder.c_str(), kFolderFlags));
      if (inner.fd < 0) return -errno;
      folder = std::move(inner);
      Split(shown, folderPath, innerFolder);  // the folder as the messages name it
      continue;
    }
    if (fd < 0) return -Failure(errno, folder.fd, last);
    struct stat now {
    }, leads{}, opened{};
    if (fstatat(folder.fd, last.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameNode(now, link) &&
        fstatat(folder.fd, last.c_str(), &leads, 0) == 0 && fstat(fd, &opened) == 0 &&
        SameNode(leads, opened))
      return fd;
    ::close(fd);
  }
  return -ELOOP;
}

}  // namespace

int File::OpenRead(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return e;
  }
  handle_ = fd;
  return 0;
}

int File::OpenOutput(const std::string& path, WriteMode mode, bool empty) {
  Close();
  refused_ = {};
  const int flags = mode == WriteMode::New      ? O_WRONLY | O_CREAT | O_EXCL
                    : mode == WriteMode::Append ? O_WRONLY | O_CREAT | O_APPEND
                                                : O_WRONLY | O_CREAT;
  const int fd = OpenForWriting(path, flags, refused_);
  if (fd < 0) return -fd;
  struct stat st {};
  int e = fstat(fd, &st) == 0 ? 0 : errno;
  if (e == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
  const bool stream = !S_ISREG(st.st_mode);
  // A file is held as other systems' exclusive share mode holds it, and then waited on as
  // any file is; a stream is the user's to share and keeps its non-blocking writes, whose
  // waits a stop can end.
  if (e == 0 && !stream && flock(fd, LOCK_EX | LOCK_NB) != 0)
    e = errno == EWOULDBLOCK ? EBUSY : errno;
  if (e == 0 && !stream && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
  // Emptied only now that it is open, checked and held: a file another program holds stays
  // as it is.
  if (e == 0 && !stream && empty && ftruncate(fd, 0) != 0) e = errno;
  if (e) {
    ::close(fd);
    return e;
  }
  handle_ = fd;
  stream_ = stream;
  return 0;
}

int File::CreateWrite(const std::string& path) {
  return OpenOutput(path, WriteMode::Keep, true);
}

int File::OpenWrite(const std::string& path, WriteMode mode) {
  return OpenOutput(path, mode, false);
}

int File::Truncate() {
  if (stream_) return 0;
  if (ftruncate(static_cast<int>(handle_), 0) != 0) return errno;
  return SeekToStart();
}

int File::TruncateTo(std::int64_t size) {
  const int fd = static_cast<int>(handle_);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  return lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
}

int File::ReadLastByte(char& byte, bool& got) const {
  got = false;
  // The open file itself, not whatever its name names by now; never waiting for a writer,
  // and without the lock, which this process already holds through the handle.
  const std::string self = "/proc/self/fd/" + std::to_string(handle_);
  const int fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int e = fstat(fd, &st) == 0 ? 0 : errno;
  if (e == 0 && st.st_size > 0) {
    ssize_t n;
    do {
      n = ::pread(fd, &byte, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) e = errno;
    got = n == 1;
  }
  ::close(fd);
  return e;
}

int WaitForRoom(int fd) {
  for (;;) {
    pollfd waits[2] = {{fd, POLLOUT, 0}, {g_outputStop.load(), POLLIN, 0}};
    const int n = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (waits[0].revents != 0) return 0;  // room, or an error the write will name
    if (waits[1].revents != 0) return EINTR;
  }
}

void SetOutputStop(std::intptr_t handle) {
  g_outputStop = static_cast<int>(handle);
}

void StopOutputs() {}

int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // File systems without the flag (some network ones) say EINVAL: the link below serves them.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A hard link is made only where no name is, and the old name then goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // An inode number is unique only within its device, so both must match.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsStandardInput(const std::string& path) {
  struct stat in {
  }, named{};
  return fstat(STDIN_FILENO, &in) == 0 && ::stat(path.c_str(), &named) == 0 &&
         in.st_dev == named.st_dev && in.st_ino == named.st_ino;
}

bool File::IsRegular() const {
  struct stat st {};
  return IsOpen() && fstat(static_cast<int>(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::IsAt(const std::string& path) const {
  struct stat open {
  }, named{};
  return IsOpen() && fstat(static_cast<int>(handle_), &open) == 0 &&
         ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

int File::Size(std::int64_t& size) {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) return errno;
  size = st.st_size;
  return 0;
}

int File::SeekToStart() {
  return lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0 ? 0 : errno;
}

int File::Read(void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, count);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

namespace {

// A stream whose reader has gone fails the write with EPIPE, as a full disk fails a file's.
// The signal the system sends with it, which ends a program that has not asked otherwise
// (the window), is kept from this thread while it writes and taken back if it came.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalHeld() {
    if (broken && !pendingBefore_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  bool broken = false;

 private:
  sigset_t pipe_{}, old_{};
  bool pendingBefore_ = false;
};

}  // namespace

int File::WriteAll(const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  std::optional<PipeSignalHeld> held;
  if (stream_) held.emplace();
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && held) held->broken = true;
      if (errno == EAGAIN && stream_) {
        if (int e = WaitForRoom(static_cast<int>(handle_))) return e;
        continue;
      }
      return errno;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

int File::Sync() {
  if (stream_) return 0;
  if (::fsync(static_cast<int>(handle_)) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

void File::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
  stream_ = false;
}

}  // namespace sys

namespace sys {

Snapshot ReadSnapshot(const std::string& path, std::int64_t maxBytes, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming
  // the controlling one; the type check below then refuses both.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {SnapshotError::Open, errno};
  // Closes the descriptor on every return below. The returned value is built before this runs, so
  // close cannot disturb the errno in it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat before {};
  if (fstat(fd, &before) != 0) return {SnapshotError::Open, errno};
  if (!S_ISREG(before.st_mode)) return {SnapshotError::NotRegular, 0};
  // Shared: other readers are welcome, a program that holds it for writing is not.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0)
    return {SnapshotError::Open, errno == EWOULDBLOCK ? EBUSY : errno};
  // Checked before the resize, so the limit also bounds the memory taken.
  if (before.st_size > maxBytes) return {SnapshotError::TooLarge, 0};
  bytes.resize(static_cast<std::size_t>(before.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      bytes.clear();
      return {SnapshotError::Read, e};
    }
    // The file ended early; `got` stays short of the size, which the comparison below reports as
    // Changed.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A byte past the size taken at the start means the file grew while it was read.
  char extra;
  ssize_t more;
  do {
    more = ::read(fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  struct stat after {};
  // A file of 10 bytes that grows to 12 gives `more` 1, and a rewrite of equal length shows in the
  // modification time. A failed extra read leaves -1 and counts as a change too.
  const bool same = fstat(fd, &after) == 0 && got == bytes.size() && more == 0 &&
                    after.st_size == before.st_size &&
                    after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                    after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
  if (!same) {
    bytes.clear();
    return {SnapshotError::Changed, 0};
  }
  return {};
}

}  // namespace sys
