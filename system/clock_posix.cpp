#include <ctime>
#include <thread>

#include "system/clock.h"
#include "system/clock_platform.h"

namespace sys {

bool LocalTimeNow(std::tm& local) {
  const std::time_t now = std::time(nullptr);
  return localtime_r(&now, &local) != nullptr;
}

bool LocalTimeNow(std::tm& local, int& millisecond) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return localtime_r(&now.tv_sec, &local) != nullptr;
}

namespace platform {

// A POSIX sleep never ends early, and the timers are as fine as the hardware's.
void SleepAbout(PauseClock::duration length) {
  std::this_thread::sleep_for(length);
}

unsigned RaiseTimerResolution() {
  return 0;
}

void LowerTimerResolution(unsigned) {}

}  // namespace platform

}  // namespace sys
