// One of lrzsz's programs (sb, rb, sx, rx) on a test line, and a wait for a process to hold a
// device open.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Runs with the device `device` as its standard input and output, in the folder `cwd`; what it
// says on standard error goes to `log`, outside the folders compared.
class LrzszProgram {
 public:
  LrzszProgram(const std::vector<std::string>& args, const std::string& device,
               const std::string& cwd, const std::string& log) {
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
      const int line = open(device.c_str(), O_RDWR | O_NOCTTY);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (line < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      dup2(line, 0);
      dup2(line, 1);
      if (err >= 0) dup2(err, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  ~LrzszProgram() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LrzszProgram(const LrzszProgram&) = delete;
  LrzszProgram& operator=(const LrzszProgram&) = delete;

  // Its exit status, or -1 when it had not ended within `ms` (it is then killed).
  int Wait(int ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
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
