// The BSDs and macOS: speed_t is the rate itself, so cfsetspeed takes any number and the
// driver decides. (A macOS driver that refuses a rate outside its table through tcsetattr
// takes it through the IOSSIOSPEED ioctl of <IOKit/serial/ioss.h>; that is where it would go.)
#include <termios.h>

#include "serial/posix/line_rate.h"

namespace serial::posix {

bool SetLineRate(int fd, int baud, int& actual) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return false;
  if (cfsetspeed(&t, static_cast<speed_t>(baud)) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &t) != 0) return false;
  actual = static_cast<int>(cfgetospeed(&t));
  return true;
}

}  // namespace serial::posix
