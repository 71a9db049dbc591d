// A termios layer made now, which looks for the devices itself as the system's does at its
// first use (with the device manager where one runs): for a program or a test that wants its
// own from the start rather than the process's shared one. Errors: as the serial layer's.
#pragma once

#include <memory>

#include "serial/serial_library.h"

namespace serial::posix {

std::unique_ptr<SerialLibrary> NewPosixLayer();

}  // namespace serial::posix
