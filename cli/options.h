// The port options every port command takes, with the choices the window's lists offer.
// Errors: a value the tables do not offer is refused by the parser, which ends the run with
// the usage status.
#pragma once

#include <string>

#include "serial/line_settings.h"

namespace CLI {
class App;
}

namespace cli {

struct PortOptions {
  std::string port;
  int baud = serial::kDefaultSettings.baud;
  int dataBits = serial::kDefaultSettings.dataBits;
  int stopBits = serial::kDefaultSettings.stopBits;
  std::string parity = "none";
};

void AddPortOptions(CLI::App* app, PortOptions& o);

// The settings the options name; a parity the tables do not know counts as none.
serial::LineSettings LineSettingsOf(const PortOptions& o);

}  // namespace cli
