#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/file_io.h"

namespace sys {

namespace {

// Opens, refuses directories and takes the advisory lock that stands in for the
// exclusive share mode of other systems. Returns the descriptor or -errno.
int OpenLocked(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -errno;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return -EISDIR;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return -e;
  }
  return fd;
}

}  // namespace

int File::OpenRead(const std::string& path) {
  Close();
  int fd = OpenLocked(path, O_RDONLY);
  if (fd < 0) return -fd;
  handle_ = fd;
  return 0;
}

int File::CreateWrite(const std::string& path) {
  Close();
  // Not O_TRUNC: a file that another program holds must stay as it is.
  int fd = OpenLocked(path, O_WRONLY | O_CREAT);
  if (fd < 0) return -fd;
  if (ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  handle_ = fd;
  return 0;
}

int File::OpenWrite(const std::string& path, WriteMode mode) {
  Close();
  const int flags = mode == WriteMode::New      ? O_WRONLY | O_CREAT | O_EXCL
                    : mode == WriteMode::Append ? O_WRONLY | O_CREAT | O_APPEND
                                                : O_WRONLY | O_CREAT;
  int fd = OpenLocked(path, flags);
  if (fd < 0) return -fd;
  handle_ = fd;
  return 0;
}

int File::Truncate() {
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

int RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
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

int File::WriteAll(const void* data, std::size_t count) {
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

int File::Sync() {
  if (::fsync(static_cast<int>(handle_)) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

void File::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace sys

namespace sys {

Snapshot ReadSnapshot(const std::string& path, std::int64_t maxBytes, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {SnapshotError::Open, errno};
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
