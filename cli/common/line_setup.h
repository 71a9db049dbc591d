// The line settings put on a port that has just opened, as the window's open button puts them.
// Errors: kSuccess, or kPortFailed after one line on standard error beginning "tarvo-cli: ".
#pragma once

#include "cli/common/options.h"
#include "serial/serial_library.h"

namespace cli {

// A rate the codes name goes through them, and a setter that fails there is only warned of
// (the port may work all the same, as it does in the window). Any other rate goes through the
// serial layer's rate of its own; one that the system or the adapter refuses closes the port
// again and ends the run with the system's words, since a board at the wrong rate looks like
// a silent one.
int SetUpLine(serial::SerialLibrary& lib, int port, const PortOptions& o);

}  // namespace cli
