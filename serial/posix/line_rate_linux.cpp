// termios2 speaks of the rate as a number rather than a B constant. Only this file includes
// <asm/termbits.h>: its struct termios is not the C library's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "serial/posix/line_rate.h"

namespace serial::posix {

bool SetLineRate(int fd, int baud, int& actual) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  // The input rate follows the output's bits: a CIBAUD of its own would keep the old one.
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  if (ioctl(fd, TCSETS2, &t) != 0) return false;
  // The driver writes back what it made of the request.
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  actual = static_cast<int>(t.c_ospeed);
  return true;
}

}  // namespace serial::posix
