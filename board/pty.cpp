#include "board/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "serial/posix/port_claim.h"

namespace board {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal available");
  slavePath_ = ptsname(master_);
  // Raw on the device side from the start, so that nothing is echoed or translated
  // before a program opens it and sets its own mode.
  // One device-side descriptor stays open for the pair's life: without it, every time
  // the program closes the device the master side would read as hung up.
  slaveKeeper_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeeper_ >= 0) {
    termios t{};
    tcgetattr(slaveKeeper_, &t);
    cfmakeraw(&t);
    tcsetattr(slaveKeeper_, TCSANOW, &t);
  }
  int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
}

Pty::~Pty() {
  if (master_ >= 0) ::close(master_);
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
}

bool Pty::WriteAll(std::string_view bytes, const std::atomic<bool>* stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (master_ < 0 || (stop && *stop)) return false;
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      return false;
    }
  }
  return true;
}

int Pty::Unread() const {
  int count = 0;
  return slaveKeeper_ >= 0 && ioctl(slaveKeeper_, FIONREAD, &count) == 0 ? count : 0;
}

bool Pty::FreeIfAbandoned() {
  if (slaveKeeper_ < 0) return false;
#ifdef TIOCGEXCL
  int exclusive = 0;
  // Where the flag can be read, the processes are looked at only while it is set.
  if (ioctl(slaveKeeper_, TIOCGEXCL, &exclusive) == 0 && !exclusive) return false;
#endif
  struct stat device {};
  if (fstat(slaveKeeper_, &device) != 0) return false;
  // A host that keeps the port for hours is found again at the cost of one look, not of a
  // look at every descriptor on the machine.
  if (HolderStays(device.st_rdev)) return false;
  holderPid_ = 0;
  const int self = getpid();
  for (const auto& p : serial::posix::LookAtProcesses())
    for (const auto& [fd, rdev] : p.devices)
      if (rdev == device.st_rdev && !(p.pid == self && fd == slaveKeeper_)) {
        holderPid_ = p.pid;
        holderFd_ = fd;
        return false;
      }
  return ioctl(slaveKeeper_, TIOCNXCL) == 0;
}

bool Pty::HolderStays(dev_t device) const {
  if (holderPid_ <= 0) return false;
  const std::string fd = "/proc/" + std::to_string(holderPid_) + "/fd/" + std::to_string(holderFd_);
  struct stat held {};
  return ::stat(fd.c_str(), &held) == 0 && S_ISCHR(held.st_mode) && held.st_rdev == device;
}

void Pty::CloseMaster() {
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
  // The pair hangs up when the last reference to its master side goes, which need not be
  // our close: a process looking for a port's holder through /proc, or a child between its
  // fork and its exec, holds it for a moment and lets it go later. Until then the device end
  // still answers as a live line, so the hang-up is waited for.
  if (slaveKeeper_ < 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!HungUp() && std::chrono::steady_clock::now() < until) {
    pollfd p{slaveKeeper_, 0, 0};  // woken by the hang-up itself
    ::poll(&p, 1, 10);
  }
}

bool Pty::HungUp() const {
  pollfd p{slaveKeeper_, 0, 0};
  if (::poll(&p, 1, 0) < 0 || !(p.revents & POLLHUP)) return false;
#ifdef __linux__
  // The far end's close is seen (POLLHUP) a moment before the device's descriptors are hung
  // up; only then do the modem-line requests answer as for a line that has gone.
  int lines = 0;
  return ioctl(slaveKeeper_, TIOCMGET, &lines) != 0 && errno == EIO;
#else
  return true;
#endif
}

}  // namespace board
