#include "system/clock.h"

#include <algorithm>
#include <mutex>

#include "system/clock_platform.h"

namespace sys {

std::uint32_t SystemTickCount() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(PauseClock::now().time_since_epoch()).count());
}

void SleepInSlices(std::uint32_t ms, std::uint32_t sliceMs, const std::function<void()>& between) {
  const PauseClock::time_point deadline = PauseClock::now() + std::chrono::milliseconds(ms);
  const PauseClock::duration slice = std::chrono::milliseconds(sliceMs);
  for (;;) {
    if (between) between();
    // The deadline is looked at on the clock itself, never through whole milliseconds left:
    // a remainder rounded down to nothing would end the pause early.
    const PauseClock::time_point now = PauseClock::now();
    if (now >= deadline) return;
    platform::SleepAbout(std::min(deadline - now, slice));
  }
}

void SystemSleep(std::uint32_t ms) {
  SleepInSlices(ms, ms, nullptr);
}

namespace {

std::mutex g_fineMutex;
int g_fineHolders = 0;
unsigned g_raised = 0;

}  // namespace

FineTimer::FineTimer() {
  const std::lock_guard<std::mutex> lock(g_fineMutex);
  if (g_fineHolders++ == 0) g_raised = platform::RaiseTimerResolution();
}

FineTimer::~FineTimer() {
  const std::lock_guard<std::mutex> lock(g_fineMutex);
  if (--g_fineHolders == 0) platform::LowerTimerResolution(g_raised);
}

int FineTimer::Holders() {
  const std::lock_guard<std::mutex> lock(g_fineMutex);
  return g_fineHolders;
}

}  // namespace sys
