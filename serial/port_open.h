// Opening a port and setting its line, as the window's open button and every command of the
// command line do it: one rule for which setter a rate goes through, what a refusal undoes,
// and the reason a user is given for it.
// Errors: nothing is returned negative; the outcome says how far the port got, with the
// layer's SerialError and the reason in words.
#pragma once

#include <string>
#include <string_view>

#include "serial/serial_library.h"

namespace serial {

struct PortOpening {
  enum class Result {
    Open,          // open, its line set
    LineNotTaken,  // open, but the setter of a coded rate failed: the port is in use all the same
    Refused,       // the open was refused; nothing is open
    RateRefused,   // opened, but the rate or a setting beyond the codes was refused; the
                   // port is closed again
  };
  Result result = Result::Open;
  int port = 0;       // the number opened, or tried
  int error = kOk;    // the refused open's or the failed setter's answer
  int holder = 0;     // Refused with kErrBusy: the holding process, where the system says it
  std::string group;  // Refused with kErrDenied: the group whose members may open it, if any
  // The layer's words for the refusal (UTF-8), empty when it gave none. RateRefused: the
  // system's own, or the setting the device did not take; LineNotTaken: what a network server
  // confirmed in place of the settings asked; Refused: where the layer knows better than the
  // system's error (OpenRefusal: a network server's answer, the host's reason).
  std::string why;
  // In English, for a terminal or a log: why the port is not in use, with what to do about it
  // where there is something to do (the group to join). Empty while the port is open.
  std::string reason;

  bool open() const { return result == Result::Open || result == Result::LineNotTaken; }
};

// Sets the line of a port that has just opened. A rate the codes name goes through
// SerialSetParams, and a failure there leaves the port open (the port may work all the
// same); any other rate, and any setting beyond the codes, goes through SerialSetRate, and a
// refusal closes the port again, since a board at the wrong rate or frame looks like a silent
// one. `mode` is SerialSetParams' mode.
PortOpening SetUpOpenedLine(SerialLibrary& lib, int port, int baud, int mode);

// Opens the port numbered `port`, then SetUpOpenedLine.
PortOpening OpenPortWithLine(SerialLibrary& lib, int port, int baud, int mode);

// Opens the port the user knows by `name` (PortByName), then SetUpOpenedLine. A device that
// has only just appeared may refuse its open for a moment (its rights not yet set by the
// system's device manager, another program probing it): with `graceMs` such a refusal is
// tried again, the name looked up anew, until that time has passed.
PortOpening OpenNamedPortWithLine(SerialLibrary& lib, std::string_view name, int baud, int mode,
                                  int graceMs = 0);

}  // namespace serial
