// The tests' system helpers on POSIX systems: advisory locks, truncate's sparse files.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support.h"

char PathSeparator() {
  return '/';
}

const char* MissingFolderCause() {
  return "找不到该文件";
}

bool MakeSparseFile(const std::string& path, std::int64_t size) {
  WriteFile(path, "");
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

HeldFile::HeldFile(const std::string& path) {
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  // The lock that the program's own opens respect: another program holds the file.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

void HeldFile::Release() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}
