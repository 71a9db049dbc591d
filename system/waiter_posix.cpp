#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "system/waiter.h"

namespace sys {

// A pipe rather than a condition variable: the wait is a poll, which takes the other
// descriptors beside it.
Waiter::Waiter() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  for (const int fd : ends) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  read_ = ends[0];
  write_ = ends[1];
}

Waiter::~Waiter() {
  if (read_ >= 0) ::close(static_cast<int>(read_));
  if (write_ >= 0) ::close(static_cast<int>(write_));
}

void Waiter::Wake() {
  // A full pipe already holds a wake.
  if (write_ >= 0) (void)!::write(static_cast<int>(write_), "", 1);
}

void Waiter::Wait(const std::vector<std::intptr_t>& handles, int timeoutMs) {
  std::vector<pollfd> fds;
  if (read_ >= 0) fds.push_back({static_cast<int>(read_), POLLIN, 0});
  for (const std::intptr_t h : handles)
    if (h >= 0) fds.push_back({static_cast<int>(h), POLLIN, 0});
  ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (read_ < 0) return;
  char drained[64];
  while (::read(static_cast<int>(read_), drained, sizeof drained) > 0) {
  }
}

}  // namespace sys
