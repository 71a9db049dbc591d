// System services: the millisecond clock, as a 32-bit count that wraps like the one
// Windows gives, sleeping, and the local time. None of these fails but LocalTimeNow,
// which returns false when the system cannot tell the local time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace sys {

// The clock every pause and wait is timed on. It is finer than the system's scheduler tick
// (Windows' performance counter there), and the tick count below is its milliseconds.
using PauseClock = std::chrono::steady_clock;

std::uint32_t SystemTickCount();

// Returns no sooner than `ms` after the call by the pause clock, whatever the system's
// sleep rounds to.
void SystemSleep(std::uint32_t ms);

// The same, calling `between` at once and again after every slice of at most `sliceMs`, so
// that a window stays painted through the pause.
void SleepInSlices(std::uint32_t ms, std::uint32_t sliceMs, const std::function<void()>& between);

// While one is alive, the system timer runs at its finest: a sleep then ends within about a
// millisecond of its length rather than on the next tick of the default 15.6 ms that Windows
// runs at. Guards nest, across threads too: the first raises the resolution, the last to go
// lowers it. Where the timers are fine already (POSIX systems) nothing changes.
class FineTimer {
 public:
  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

  // How many guards are alive now, in every thread.
  static int Holders();
};

// Milliseconds from `start` to `now`, taken as an unsigned 32-bit difference so that a
// wrap of the tick count does no harm.
inline std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now) {
  return static_cast<std::uint32_t>(now - start);
}

bool LocalTimeNow(std::tm& local);
// The same with the milliseconds of the current second (0 to 999).
bool LocalTimeNow(std::tm& local, int& millisecond);

}  // namespace sys
