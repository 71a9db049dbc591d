#include "serial/posix/port_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace serial::posix {
namespace {

std::string RealPath(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

// A process that has ended but that its parent has not yet reaped still answers kill; it holds
// no descriptor any more, so its lock is as stale as one whose process is gone, as the other
// programs that share these locks take it.
bool Ended(int pid) {
#ifdef __linux__
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state follows the name in parentheses, and the name may hold ") " itself.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
#else
  (void)pid;
  return false;
#endif
}

bool Alive(int pid) {
  // EPERM: it runs, under another user.
  return (kill(pid, 0) == 0 || errno == EPERM) && !Ended(pid);
}

// The owner's process id: ten ASCII digits in the usual form, a binary int in the old one;
// 0 when neither reads.
int ReadOwner(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  if (n == 4 && !std::isdigit(static_cast<unsigned char>(buf[3])) && buf[3] != ' ' &&
      buf[3] != '\n') {
    int pid = 0;
    std::memcpy(&pid, buf, sizeof pid);
    return pid > 0 ? pid : 0;
  }
  char* end = nullptr;
  const long pid = std::strtol(buf, &end, 10);
  return end != buf && pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

std::string LockPath(const std::string& devicePath) {
  return LockFolder() + "/" + LockFileName(devicePath);
}

}  // namespace

std::string LockFolder() {
  if (const char* dir = std::getenv("TARVO_LOCK_DIR"); dir && *dir) return dir;
  struct stat st {};
  return stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/var/lock";
}

std::string LockFileName(const std::string& devicePath) {
  std::string name = RealPath(devicePath);
  if (name.rfind("/dev/", 0) == 0)
    name.erase(0, 5);
  else
    name.erase(0, name.rfind('/') + 1);
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

int LockHolder(const std::string& devicePath) {
  const std::string file = LockPath(devicePath);
  if (access(file.c_str(), F_OK) != 0) return 0;
  const int owner = ReadOwner(file);
  // Half-written or foreign: another program's lock all the same.
  if (owner <= 0) return -1;
  if (owner == getpid()) return 0;
  if (Alive(owner)) return owner;
  // Its program is gone. Looked at once more just before, so that a fresh lock another program
  // has put in its place meanwhile stays; where the folder forbids the removal the lock is
  // stale all the same.
  if (ReadOwner(file) == owner) ::unlink(file.c_str());
  return 0;
}

int UucpLock::Acquire(const std::string& devicePath) {
  Release();
  const std::string folder = LockFolder();
  const std::string file = LockPath(devicePath);
  // Two tries: a lock that another program makes between our look and our link is looked at
  // again, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const int holder = LockHolder(devicePath)) return holder;
    // Ours already (the device reached by another name): kept, and released at the close.
    if (ReadOwner(file) == getpid()) {
      file_ = file;
      return 0;
    }
    // Written whole under a name of our own, then linked into place: no reader ever sees a
    // lock without its owner.
    std::string temp = folder + "/.tarvo-lock-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return 0;  // a folder we may not write: go on unlocked
    char owner[16];
    const int length = std::snprintf(owner, sizeof owner, "%10d\n", static_cast<int>(getpid()));
    const bool written = ::write(fd, owner, static_cast<std::size_t>(length)) == length;
    fchmod(fd, 0644);
    ::close(fd);
    const int linked = written ? ::link(temp.c_str(), file.c_str()) : -1;
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
      file_ = file;
      return 0;
    }
    if (!written || linkError != EEXIST) return 0;
  }
  return LockHolder(devicePath);
}

void UucpLock::Release() {
  if (file_.empty()) return;
  if (ReadOwner(file_) == getpid()) ::unlink(file_.c_str());
  file_.clear();
}

bool ExclusiveFlagSet(int fd) {
#ifdef TIOCGEXCL
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
  (void)fd;
  return false;
#endif
}

std::vector<ProcessHolds> LookAtProcesses() {
  std::vector<ProcessHolds> all;
#ifdef __linux__
  DIR* proc = opendir("/proc");
  if (!proc) return all;
  while (dirent* p = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(p->d_name[0]))) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or gone
    ProcessHolds holds{std::atoi(p->d_name), {}, {}};
    while (dirent* f = readdir(fds)) {
      if (!std::isdigit(static_cast<unsigned char>(f->d_name[0]))) continue;
      const std::string link = fdDir + "/" + f->d_name;
      char target[PATH_MAX];
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, "/dev/", 5) != 0) continue;
      if (std::strcmp(target, "/dev/ptmx") == 0 || std::strcmp(target, "/dev/pts/ptmx") == 0) {
        // A master side: its fdinfo tells which pair, as the pair's number.
        std::ifstream info(std::string("/proc/") + p->d_name + "/fdinfo/" + f->d_name);
        std::string line;
        while (std::getline(info, line))
          if (line.rfind("tty-index:", 0) == 0) {
            std::size_t at = 10;
            while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
            holds.masters.push_back(line.substr(at));
          }
        continue;
      }
      struct stat st {};
      if (stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        holds.devices.push_back({std::atoi(f->d_name), st.st_rdev});
    }
    closedir(fds);
    if (!holds.devices.empty()) all.push_back(std::move(holds));
  }
  closedir(proc);
#endif
  return all;
}

int HolderAmong(const std::vector<ProcessHolds>& processes, const std::string& devicePath,
                int ownFd) {
  struct stat device {};
  if (stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
  const std::string real = RealPath(devicePath);
  const std::string ptyIndex = real.rfind("/dev/pts/", 0) == 0 ? real.substr(9) : std::string();
  const int self = getpid();
  for (const ProcessHolds& p : processes) {
    bool holdsDevice = false;
    for (const auto& [fd, rdev] : p.devices)
      if (rdev == device.st_rdev && !(p.pid == self && fd == ownFd)) holdsDevice = true;
    if (!holdsDevice) continue;
    if (!ptyIndex.empty() &&
        std::find(p.masters.begin(), p.masters.end(), ptyIndex) != p.masters.end())
      continue;  // the far end of the pair
    return p.pid;
  }
  return 0;
}

int OtherHolder(const std::string& devicePath, int ownFd) {
  return HolderAmong(LookAtProcesses(), devicePath, ownFd);
}

std::string DeviceGroup(const std::string& devicePath) {
  struct stat st {};
  // A group whose members may not both read and write (a pseudo-terminal's "tty", which may
  // only write; a device of root's alone) is no help to join.
  if (stat(devicePath.c_str(), &st) != 0 ||
      (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return {};
  if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

}  // namespace serial::posix
