// Another program that has a serial device open, as a terminal program would: holding it
// exclusively (the terminal's exclusive flag, no lock file), or, with Hold::Plain, a plain
// open that keeps nobody out. POSIX only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "wait_until.h"

class DeviceHolder {
 public:
  enum class Hold { Exclusive, Plain };
  explicit DeviceHolder(const std::string& device, Hold hold = Hold::Exclusive) {
    pid_ = fork();
    if (pid_ == 0) {
      // Only the device stays open in the new program: the test's own descriptors (the far
      // end of its pseudo-terminals among them) close on exec.
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0) _exit(126);
      if (hold == Hold::Exclusive && ioctl(fd, TIOCEXCL) != 0) _exit(125);
      dup2(fd, 0);
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the program runs with the device as its standard input.
    struct stat want {};
    stat(device.c_str(), &want);
    const std::string input = "/proc/" + std::to_string(pid_) + "/fd/0";
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    WaitUntil([&] {
      struct stat got {};
      char target[256] = {};
      return stat(input.c_str(), &got) == 0 && got.st_rdev == want.st_rdev &&
             readlink(exe.c_str(), target, sizeof target - 1) > 0 &&
             std::string(target).find("sleep") != std::string::npos;
    });
  }
  ~DeviceHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The process id of a program that has ended (its lock, if it left one, is stale).
inline pid_t EndedProcess() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A child that has ended and is not reaped until the object goes: a zombie, whose process id
// still answers kill(pid, 0).
class Zombie {
 public:
  Zombie() {
    pid_ = fork();
    if (pid_ == 0) _exit(0);
    // Until it has ended, left unreaped.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  ~Zombie() { waitpid(pid_, nullptr, 0); }
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
