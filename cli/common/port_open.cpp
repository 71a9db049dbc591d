/*
 * Gives commands their serial layer and turns port options into an opened port. OpenPort registers
 * the name first, then goes through OpenNamedPort, which translates the line settings, opens the
 * port and hands the result to TellOpened for the message and the status. The connection time-out
 * is set by a call that takes no port, so it has to be in place before the open.
 */
#include "cli/common/port_open.h"

#include "cli/common/line_setup.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"

namespace cli {

serial::SerialLibrary& PortLibrary() {
  // Built on the first call and kept to the program's end, so callers share one layer.
  static serial::net::WithNetPorts library(serial::SystemLibrary());
  return library;
}

std::unique_ptr<serial::SerialLibrary> NewPortLibrary() {
  return std::make_unique<serial::net::WithNetPorts>(serial::NewSystemLibrary());
}

bool NamePort(const std::string& name) {
  // A network name ends the test here and is never passed to AddUserPort.
  return IsNetworkPort(name) || serial::AddUserPort(name);
}

void NamePort(const PortOptions& o) {
  NamePort(o.port);
  serial::net::SetConnectTimeoutMs(static_cast<int>(o.connectTimeoutS * 1000));
}

bool IsNetworkPort(std::string_view name) {
  return serial::net::IsNetUrl(name);
}

int TellOpened(serial::SerialLibrary& lib, const serial::PortOpening& opening, const PortOptions& o,
               const MessageSink& say) {
  const int status = TellOpening(opening, o, say);
  // A line whose settings are not ours to set is said to be the server's, once.
  if (opening.open())
    if (const std::string note = lib.LineNote(opening.port); !note.empty())
      say("tarvo-cli: note: the port " + o.port + ": " + note + "\n");
  return status;
}

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  NamePort(o);
  return OpenNamedPort(lib, o, port);
}

int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs,
                  const MessageSink& say) {
  serial::net::SetConnectTimeoutMs(static_cast<int>(o.connectTimeoutS * 1000));
  const LineCodes line = LineCodesOf(o);
  const serial::PortOpening opening =
      serial::OpenNamedPortWithLine(lib, o.port, line.baud, line.mode, graceMs);
  // Stored even when the open failed: callers go by the status, not by `port`.
  port = opening.port;
  return TellOpened(lib, opening, o, say);
}

}  // namespace cli
