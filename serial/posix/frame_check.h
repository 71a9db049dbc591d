// What a driver made of a frame it was given. A driver takes any termios and holds what it can
// make of it without a word (a USB adapter without mark parity clears the bit), so what it left
// out is found only by reading the termios back.
#pragma once

#include <termios.h>

#include <string>

namespace serial::posix {

// The sticky parity bit, which turns odd into mark and even into space; not every system has
// it, and where it is 0 mark and space cannot be asked for.
#ifdef CMSPAR
inline constexpr tcflag_t kMarkSpace = CMSPAR;
#else
inline constexpr tcflag_t kMarkSpace = 0;
#endif

// Why the device does not run the frame `asked` (as given to tcsetattr) when it holds `held`
// (as read back), in English: "the device does not take RTS/CTS flow control"; empty when it
// holds all of it. `wired`: the device has a line of its own. A pseudo-terminal has none, and
// its driver holds 8 data bits without parity whatever it is given: those two are looked at
// on a wired device only.
std::string DroppedSetting(const termios& asked, const termios& held, bool wired);

}  // namespace serial::posix
