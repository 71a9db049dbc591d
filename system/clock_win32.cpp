#include <windows.h>

#include <ctime>

#include "system/clock.h"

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

}  // namespace sys
