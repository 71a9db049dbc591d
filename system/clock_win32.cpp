#include <windows.h>
// After windows.h, whose types it uses.
#include <timeapi.h>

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

// Sleep counts whole milliseconds and ends on a tick of the system timer: the remainder is
// rounded up, and the caller's clock catches an end that still came early.
void SleepAbout(PauseClock::duration length) {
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
