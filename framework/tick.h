// The system's millisecond clock, as a 32-bit count that wraps like the one Windows gives.
#pragma once

#include <cstdint>

namespace fw {
std::uint32_t SystemTickCount();
void SystemSleep(std::uint32_t ms);
}  // namespace fw
