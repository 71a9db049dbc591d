// One wait for several things at once: the system's own ready handles (a device watch, the
// stop signals) and a wake that any thread may give, so that a loop with nothing to do
// sleeps without turns and still answers each of them at once. Errors: none; a wait the
// system refuses returns as if woken, and the caller looks again.
#pragma once

#include <cstdint>
#include <vector>

namespace sys {

class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // From any thread; never waits. A wake given while nobody waits ends the next wait at once.
  void Wake();
  // Returns once woken, once one of `handles` is ready (a readable descriptor on POSIX, a set
  // waitable handle on Windows; left as it is, for its owner to take), once a signal is
  // caught (POSIX), or after `timeoutMs` (-1: no limit). The wakes given so far are taken.
  void Wait(const std::vector<std::intptr_t>& handles, int timeoutMs);
  // Ready from a wake until a Wait takes it: for a waiter nobody waits on, a one-way latch
  // that one other wait can watch beside its own handles.
  std::intptr_t Handle() const { return read_; }

 private:
  std::intptr_t read_ = -1;  // POSIX: the wake pipe's ends; Windows: an event in read_
  std::intptr_t write_ = -1;
};

}  // namespace sys
