// The exit statuses of the window program in one table: main and the window backends end
// with them, `tarvo --help` prints them and a test holds README.md to them.
#pragma once

#include "system/exit_status.h"

enum WindowStatus {
  kWindowClosed = 0,
  kWindowUsage = 2,  // as tarvo-cli's and tarvo-board's usage errors
  kNoDisplay = 3,
};

// Scripts branch on these numbers and README.md documents them: rows are only ever added.
inline constexpr sys::StatusRow<WindowStatus> kWindowStatuses[] = {
    {kWindowClosed, "the window was closed"},
    {kWindowUsage, "usage error (unknown option, a value not offered)"},
    {kNoDisplay,
     "no display: the window system would not start (on Linux: DISPLAY, WAYLAND_DISPLAY, the "
     "Qt platform); one line on standard error says why"},
};
static_assert(sys::RowsAscend(kWindowStatuses),
              "one row per status, in the order of their numbers");
