#include "cli/common/port_open.h"

#include "cli/common/line_setup.h"

namespace cli {

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  return OpenNamedPort(lib, o, port);
}

int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs,
                  const MessageSink& say) {
  const LineCodes line = LineCodesOf(o);
  const serial::PortOpening opening =
      serial::OpenNamedPortWithLine(lib, o.port, line.baud, line.mode, graceMs);
  port = opening.port;
  return TellOpening(opening, o, say);
}

}  // namespace cli
