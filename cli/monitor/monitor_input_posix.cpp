#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cli/monitor/monitor_input.h"
#include "system/clock.h"

namespace cli {

struct StandardInput::State {
  termios saved{};
  bool raw = false;
};

StandardInput::StandardInput() : state_(std::make_unique<State>()) {
  if (!isatty(STDIN_FILENO)) {
    kind_ = Kind::Stream;
    return;
  }
  // A terminal this program runs behind (`tarvo-cli monitor ... &`) belongs to the shell:
  // changing its mode or reading it would stop the program.
  if (tcgetpgrp(STDIN_FILENO) != getpgrp() || tcgetattr(STDIN_FILENO, &state_->saved) != 0) return;
  termios raw = state_->saved;
  // Keys arrive one by one and unechoed, Ctrl+C as a byte; output keeps its processing, so
  // that the lines printed meanwhile still start at the left.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | PARMRK);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  state_->raw = true;
  kind_ = Kind::Terminal;
}

StandardInput::~StandardInput() {
  if (state_->raw) tcsetattr(STDIN_FILENO, TCSANOW, &state_->saved);
}

std::string StandardInput::Read(int waitMs) {
  if (kind_ == Kind::None) {
    if (waitMs > 0) sys::SystemSleep(static_cast<std::uint32_t>(waitMs));
    return {};
  }
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready <= 0) return {};
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
  // The end of a pipe or file, a terminal hung up, or input that cannot be read at all.
  if (n < 0 || kind_ == Kind::Stream || (p.revents & POLLHUP)) kind_ = Kind::None;
  return {};
}

std::vector<std::intptr_t> StandardInput::Handles() const {
  if (kind_ == Kind::None) return {};
  return {STDIN_FILENO};
}

int StandardInput::LookEveryMs() const {
  return -1;
}

bool WaitForAny(const std::vector<std::intptr_t>& handles, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const std::intptr_t fd : handles) fds.push_back({static_cast<int>(fd), POLLIN, 0});
  return poll(fds.data(), fds.size(), timeoutMs) > 0;
}

}  // namespace cli
