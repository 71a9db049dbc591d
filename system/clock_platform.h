// What the clock asks of the system it runs on; system/clock_<platform>.cpp gives it.
#pragma once

#include "system/clock.h"

namespace sys::platform {

// Sleeps about `length`: it may end a little early or late, the caller looks at the clock.
void SleepAbout(PauseClock::duration length);

// Raises the system timer's resolution; returns what LowerTimerResolution is to be handed.
unsigned RaiseTimerResolution();
void LowerTimerResolution(unsigned raised);

}  // namespace sys::platform
