// Runs a program and collects what it prints and how it ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Where the program's standard output goes: to `out`, or into a pipe nobody reads, as when
// the program's reader has already exited (`tarvo-cli flash ... | head -1`).
enum class StdoutReader { Collected, Gone };

// `whileRunning` is called once the program has started; it may signal it by its pid.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                const std::function<void(pid_t)>& whileRunning = nullptr,
                                int timeoutMs = 60000,
                                StdoutReader reader = StdoutReader::Collected) {
  int outPipe[2], errPipe[2];
  ProcessResult r;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  // Closed before the fork, so that no process holds a read end: every write fails at once.
  if (reader == StdoutReader::Gone) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  // Made before the fork: the child of a process with threads may not allocate, since a
  // lock that another thread held at the fork (the allocator's, a sanitizer's) stays held.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (outPipe[0] >= 0) close(outPipe[0]);
    close(errPipe[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (whileRunning) whileRunning(pid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = outPipe[0] >= 0 ? 2 : 1;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    poll(fds, 2, 100);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}
