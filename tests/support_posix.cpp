// The tests' system helpers on POSIX systems: advisory locks, truncate's sparse files.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support.h"

namespace {

// Every test process keeps its ports' lock files in a folder of its own below the build's, so
// that a lock a killed program left behind in another test, whose process number the system
// has since given to a live process, cannot make this test's port look busy. The programs a
// test starts inherit the folder.
struct OwnLockFolder {
  std::string folder;
  OwnLockFolder() {
    const char* shared = std::getenv("TARVO_LOCK_DIR");
    if (!shared || !*shared) return;
    folder = std::string(shared) + "/" + std::to_string(getpid());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) setenv("TARVO_LOCK_DIR", folder.c_str(), 1);
  }
  ~OwnLockFolder() {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
} ownLockFolder;

}  // namespace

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
