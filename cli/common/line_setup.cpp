#include "cli/common/line_setup.h"

#include <cstdio>

#include "cli/common/status.h"
#include "serial/line_settings.h"

namespace cli {

LineCodes LineCodesOf(const PortOptions& o) {
  const serial::LineSettings settings = LineSettingsOf(o);
  // The parser let through only what the tables offer, so the mode always encodes.
  return {settings.baud, serial::EncodeMode(settings).value_or(0)};
}

int SetUpLine(serial::SerialLibrary& lib, int port, const PortOptions& o) {
  const LineCodes line = LineCodesOf(o);
  return TellOpening(serial::SetUpOpenedLine(lib, port, line.baud, line.mode), o);
}

int TellOpening(const serial::PortOpening& opening, const PortOptions& o) {
  using Result = serial::PortOpening::Result;
  const char* name = o.port.c_str();
  switch (opening.result) {
    case Result::Open:
      return kSuccess;
    case Result::LineNotTaken:
      std::fprintf(stderr, "tarvo-cli: warning: the port %s did not take the line settings\n",
                   name);
      return kSuccess;
    case Result::Refused:
      std::fprintf(stderr, "tarvo-cli: cannot open the port %s: %s\n", name,
                   opening.reason.c_str());
      return kPortFailed;
    case Result::RateRefused:
      std::fprintf(stderr, "tarvo-cli: the port %s does not take %d baud: %s\n", name,
                   LineCodesOf(o).baud, opening.reason.c_str());
      return kPortFailed;
  }
  return kPortFailed;
}

}  // namespace cli
