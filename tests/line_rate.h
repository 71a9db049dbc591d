// The rate of a terminal as the system reports it, with its own call (termios2 on Linux):
// what a test holds the serial layer's settings to. Kept apart from <termios.h>, whose
// struct termios is not the kernel's.
#pragma once

struct ReportedRate {
  unsigned in = 0, out = 0;
};

// The input and output rates of the terminal behind `fd` (a pseudo-terminal's master end
// reports its device end's); zeros when the call fails.
ReportedRate RateOf(int fd);
