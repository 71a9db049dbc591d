#include "serial/posix/frame_check.h"

namespace serial::posix {

std::string DroppedSetting(const termios& asked, const termios& held, bool wired) {
  const tcflag_t c = asked.c_cflag;
  // Bits asked for and not held; a driver that cannot make a setting clears it.
  const auto dropped = [&](tcflag_t askedFlags, tcflag_t heldFlags, tcflag_t mask) {
    return (askedFlags & ~heldFlags & mask) != 0;
  };
  const auto differs = [&](tcflag_t mask) { return (c & mask) != (held.c_cflag & mask); };
  std::string what;
  if (dropped(c, held.c_cflag, CRTSCTS)) {
    what = "RTS/CTS flow control";
  } else if (dropped(asked.c_iflag, held.c_iflag, IXON | IXOFF)) {
    what = "XON/XOFF flow control";
  } else if ((c & kMarkSpace) != 0 && differs(kMarkSpace | PARODD)) {
    // Mark is the sticky bit with odd, space with even: either lost is the other parity.
    what = "mark or space parity";
  } else if (wired && differs(CSIZE)) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    for (int bits = 5; bits <= 8; ++bits)
      if ((c & CSIZE) == kSizes[bits - 5]) what = std::to_string(bits) + " data bits";
  } else if (dropped(c, held.c_cflag, CSTOPB)) {
    // A UART sends 1.5 stop bits for CSTOPB at 5 data bits.
    what = (c & CSIZE) == CS5 ? "1.5 stop bits" : "2 stop bits";
  } else if (wired && (c & PARENB) != 0 && differs(PARENB | PARODD)) {
    what = (c & PARODD) != 0 ? "odd parity" : "even parity";
  }
  return what.empty() ? what : "the device does not take " + what;
}

}  // namespace serial::posix
