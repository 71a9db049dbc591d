#include "cli/common/port_open.h"

#include "cli/common/line_setup.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"

namespace cli {

serial::SerialLibrary& PortLibrary() {
  static serial::net::WithNetPorts library(serial::SystemLibrary());
  return library;
}

std::unique_ptr<serial::SerialLibrary> NewPortLibrary() {
  return std::make_unique<serial::net::WithNetPorts>(serial::NewSystemLibrary());
}

void NamePort(const std::string& name) {
  if (!serial::net::IsNetUrl(name)) serial::AddUserPort(name);
}

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  NamePort(o.port);
  return OpenNamedPort(lib, o, port);
}

int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs,
                  const MessageSink& say) {
  serial::net::SetConnectTimeoutMs(static_cast<int>(o.connectTimeoutS * 1000));
  const LineCodes line = LineCodesOf(o);
  const serial::PortOpening opening =
      serial::OpenNamedPortWithLine(lib, o.port, line.baud, line.mode, graceMs);
  port = opening.port;
  const int status = TellOpening(opening, o, say);
  // A line whose settings are not ours to set is said to be the server's, once.
  if (opening.open())
    if (const std::string note = lib.LineNote(port); !note.empty())
      say("tarvo-cli: note: the port " + o.port + ": " + note + "\n");
  return status;
}

}  // namespace cli
