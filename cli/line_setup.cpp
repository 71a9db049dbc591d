#include "cli/line_setup.h"

#include <string>

#include "cli/console.h"
#include "cli/status.h"
#include "serial/line_settings.h"
#include "serial/port.h"

namespace cli {

int SetUpLine(serial::SerialLibrary& lib, int port, const PortOptions& o) {
  const serial::LineSettings settings = LineSettingsOf(o);
  // The parser let through only what the tables offer, so the mode always encodes.
  const int mode = serial::EncodeMode(settings).value_or(0);
  if (const int code = serial::CodeOfBaud(settings.baud); code >= 0) {
    if (serial::ConfigureOpenedPort(lib, port, code, mode) < 0)
      ErrPrintf("tarvo-cli: warning: the port %s did not take the line settings\n", o.port.c_str());
    return kSuccess;
  }
  std::string why;
  if (serial::ConfigureOpenedPortAtRate(lib, port, settings.baud, mode, why) >= 0) return kSuccess;
  serial::CloseUnlessLost(lib, port);
  if (why.empty()) why = "the device did not answer";  // it went away meanwhile
  ErrPrintf("tarvo-cli: the port %s does not take %d baud: %s\n", o.port.c_str(), settings.baud,
            why.c_str());
  return kPortFailed;
}

}  // namespace cli
