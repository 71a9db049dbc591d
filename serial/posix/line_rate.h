// A line's rate set to any number of baud, beside the rest of termios. Linux reaches a rate
// outside the B constants only through termios2 (BOTHER), whose header clashes with
// <termios.h>, so each system has a file of its own and serial_posix.cpp includes neither.
// Errors: false with errno set where the system refused the rate.
#pragma once

namespace serial::posix {

// Sets both directions of the terminal `fd` to `baud` and reports, in `actual`, the output
// rate the driver then holds (a driver may round or fall back to a rate it can make).
bool SetLineRate(int fd, int baud, int& actual);

}  // namespace serial::posix
