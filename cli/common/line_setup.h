// The line settings put on a port that has just opened, as the window's open button puts them
// (serial/port_open.h holds the rule), and the line that tells a user how an opening went.
// Errors: kSuccess, or kPortFailed after one line beginning "tarvo-cli: ", on standard error or
// to the sink given.
#pragma once

#include <string>

#include "cli/common/console.h"
#include "cli/common/options.h"
#include "serial/port_open.h"
#include "serial/serial_library.h"

namespace cli {

// The settings' baud rate and SerialSetParams mode.
struct LineCodes {
  int baud;
  int mode;
};
LineCodes LineCodesOf(const PortOptions& o);

// A setter of a coded rate that fails is only warned of; a refused rate, which has closed
// the port again, ends the run with the system's words.
int SetUpLine(serial::SerialLibrary& lib, int port, const PortOptions& o);

// The line that tells what `opening` came to for the port `o` names: nothing when all went
// well, a warning when the port is open all the same, else the refusal with its reason.
std::string OpeningText(const serial::PortOpening& opening, const PortOptions& o);
// Says OpeningText to `say`; kSuccess while the port is open, else kPortFailed.
int TellOpening(const serial::PortOpening& opening, const PortOptions& o,
                const MessageSink& say = SayOnStandardError);

}  // namespace cli
