// One of lrzsz's programs (sb, rb, sx, rx) on a test line, and a wait for a process to hold a
// device open.
#pragma once

#include "wait_until.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Runs in the folder `cwd` with a socket for its standard input and output, which a thread
// joins to the device `device`; what it says on standard error goes to `log`, outside the
// folders compared. lrzsz flushes its terminal's input and output as it exits: on the
// pseudo-terminal itself that throws away its last answer before the far end reads it (a real
// UART has sent it by then), while what it wrote to a socket is read to the end.
class LrzszProgram {
 public:
  LrzszProgram(const std::vector<std::string>& args, const std::string& device,
               const std::string& cwd, const std::string& log) {
    line_ = open(device.c_str(), O_RDWR | O_NOCTTY);
    int ends[2];
    if (line_ < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    termios raw{};
    if (tcgetattr(line_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(line_, TCSANOW, &raw);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // lrzsz times its reads with SIGALRM: none of the test's blocked or ignored signals may
      // reach it.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGALRM, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      if (err >= 0) dup2(err, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    socket_ = ends[0];
    relay_ = std::thread([this] { Relay(); });
  }
  ~LrzszProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (socket_ >= 0) close(socket_);
    if (line_ >= 0) close(line_);
  }
  LrzszProgram(const LrzszProgram&) = delete;
  LrzszProgram& operator=(const LrzszProgram&) = delete;

  // Its exit status, or -1 when it had not ended within `ms` (it is then killed).
  int Wait(int ms = 60000) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms)) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // `toSocket`: sent so that a program gone already costs no SIGPIPE.
  static bool WriteAll(int fd, const char* p, ssize_t n, bool toSocket = false) {
    while (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      const ssize_t w = toSocket ? send(fd, p, size, MSG_NOSIGNAL) : write(fd, p, size);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
    return true;
  }

  // Both ways until the program has gone and all it wrote has reached the line.
  void Relay() {
    char buf[4096];
    bool programOpen = true;
    while (!stop_ && programOpen) {
      pollfd fds[2] = {{line_, POLLIN, 0}, {socket_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(socket_, buf, sizeof buf);
        if (n <= 0 || !WriteAll(line_, buf, n)) programOpen = false;
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t n = read(line_, buf, sizeof buf);
        if (n > 0) WriteAll(socket_, buf, n, /*toSocket=*/true);
      }
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int line_ = -1;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

inline bool HaveLrzsz() {
  return std::system("command -v sb >/dev/null 2>&1 && command -v rx >/dev/null 2>&1") == 0;
}

// True once process `pid` holds `device` open (one of its descriptors names it).
inline bool HoldsOpen(pid_t pid, const std::string& device) {
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(e.path(), linkError).string() == device) return true;
  }
  return false;
}
