// System services: the millisecond clock, as a 32-bit count that wraps like the one
// Windows gives, sleeping, and the local time. None of these fails but LocalTimeNow,
// which returns false when the system cannot tell the local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace sys {

std::uint32_t SystemTickCount();
void SystemSleep(std::uint32_t ms);

// Milliseconds from `start` to `now`, taken as an unsigned 32-bit difference so that a
// wrap of the tick count does no harm.
inline std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now) {
  return static_cast<std::uint32_t>(now - start);
}

bool LocalTimeNow(std::tm& local);
// The same with the milliseconds of the current second (0 to 999).
bool LocalTimeNow(std::tm& local, int& millisecond);

}  // namespace sys
