// Opening a port for a command as the window's open button does (serial/port_open.h): the
// device numbered, opened and its line set, every refusal told with its reason. Errors: each
// returns a status of cli/common/status.h; a failure has also said one line beginning
// "tarvo-cli: ", on standard error unless told otherwise.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/common/console.h"
#include "cli/common/options.h"
#include "serial/port.h"
#include "serial/port_open.h"
#include "serial/serial_library.h"

namespace cli {

// The system's serial layer with the network ports (rfc2217://, socket://) beside it, as
// every command opens its ports; and one of its own, for a thread of a gang or a station.
serial::SerialLibrary& PortLibrary();
std::unique_ptr<serial::SerialLibrary> NewPortLibrary();
// Numbers a device path the user named (serial::AddUserPort); a network port is numbered by
// its name when it is looked up. False for a device that is not there now.
bool NamePort(const std::string& name);
// The same for the port of `o`, whose connection time-out a network port takes.
void NamePort(const PortOptions& o);
// Whether `name` is a network port's (rfc2217://, socket://): no device a watch could see.
bool IsNetworkPort(std::string_view name);
// TellOpening, and for a port that opened with its line's settings left to a server, that
// note, once.
int TellOpened(serial::SerialLibrary& lib, const serial::PortOpening& opening, const PortOptions& o,
               const MessageSink& say = SayOnStandardError);

// Numbers the device path the user named, then opens it. kSuccess or kPortFailed.
int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port);
// The same, for a port the serial layer has numbered already; with `graceMs`, a device that
// has only just appeared gets that long to let itself be opened (OpenNamedPortWithLine). The
// refusal's line goes to `say`.
int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs = 0,
                  const MessageSink& say = SayOnStandardError);

// Runs `use` on the system's port named by `o`, and closes it after unless it was lost.
template <class Use>
int WithOpenPort(const PortOptions& o, Use use) {
  serial::SerialLibrary& lib = PortLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  const int status = use(lib, port);
  serial::CloseUnlessLost(lib, port);
  return status;
}

}  // namespace cli
