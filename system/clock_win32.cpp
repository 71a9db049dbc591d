#include <windows.h>
// After windows.h, whose types it uses.
#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "system/clock.h"
#include "system/clock_platform.h"

namespace sys {

bool LocalTimeNow(std::tm& local) {
  const std::time_t now = std::time(nullptr);
  return localtime_s(&local, &now) == 0;
}

bool LocalTimeNow(std::tm& local, int& millisecond) {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  local = std::tm{};
  local.tm_year = t.wYear - 1900;
  local.tm_mon = t.wMonth - 1;
  local.tm_mday = t.wDay;
  local.tm_wday = t.wDayOfWeek;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  local.tm_isdst = -1;
  millisecond = t.wMilliseconds;
  return true;
}

namespace platform {

namespace {

// Windows 10 from version 1803 on; an older system refuses the flag.
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// A high-resolution timer for each thread that sleeps (a gang's boards sleep at once). A
// wait on one ends within a fraction of a millisecond whatever the system timer's
// resolution, and Windows 11 may ignore a raised resolution while the window is minimized.
class ThreadTimer {
 public:
  ThreadTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS)) {}
  ~ThreadTimer() {
    if (handle_) CloseHandle(handle_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  // False where there is no such timer: the caller sleeps another way.
  bool Wait(PauseClock::duration length) {
    if (!handle_) return false;
    using Units = std::chrono::duration<long long, std::ratio<1, 10000000>>;  // 100 ns
    LARGE_INTEGER due{};
    due.QuadPart = -std::max<long long>(1, std::chrono::ceil<Units>(length).count());  // relative
    return SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) &&
           WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

// Without such a timer, Sleep: it counts whole milliseconds and ends on a tick of the
// system timer, which a download holds at 1 ms. The remainder is rounded up, and the
// caller's clock catches an end that still came early.
void SleepAbout(PauseClock::duration length) {
  thread_local ThreadTimer timer;
  if (timer.Wait(length)) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(length).count();
  ::Sleep(static_cast<DWORD>(ms > 0 ? ms : 0));
}

// The finest period the system offers, 1 ms on every machine of today. timeBeginPeriod and
// timeEndPeriod are counted by the system as well; each raise here is lowered once.
unsigned RaiseTimerResolution() {
  TIMECAPS caps{};
  UINT period = 1;
  if (timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR && caps.wPeriodMin > period)
    period = caps.wPeriodMin;
  return timeBeginPeriod(period) == TIMERR_NOERROR ? period : 0;
}

void LowerTimerResolution(unsigned raised) {
  if (raised != 0) timeEndPeriod(raised);
}

}  // namespace platform

}  // namespace sys
