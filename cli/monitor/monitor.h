// `tarvo-cli monitor`: watches a port from a shell for as long as a day. What arrives is
// shown on standard output and, on request, written to a capture file as it comes; typed
// keys, or the bytes of a piped standard input, go to the board.
// Errors: returns a status of cli/common/status.h; a failure has also printed one line on standard
// error beginning "tarvo-cli: ".
#pragma once

#include <optional>
#include <string>

#include "cli/common/options.h"
#include "cli/monitor/monitor_view.h"

namespace CLI {
class App;
}
namespace serial {
class SerialLibrary;
}

namespace cli {

struct MonitorOptions {
  PortOptions port;
  std::string capture;
  bool append = false;
  bool overwrite = false;
  bool captureTimestamps = false;
  ViewOptions view;
  KeyOptions keys;
  bool reconnect = false;
  std::string receiveDir;  // empty: the current folder
  // DTR and RTS as --dtr and --rts set them at the start; dropped when not given.
  std::optional<bool> dtr, rts;
};

void AddMonitorOptions(CLI::App* app, MonitorOptions& o);

// Runs until SIGINT, SIGTERM or SIGHUP, the end keys, a closed standard output, a capture
// that cannot be written, or (without reconnect) a lost port.
int Monitor(MonitorOptions o);
// The same on a serial layer of the caller's (a test's double).
int Monitor(MonitorOptions o, serial::SerialLibrary& lib);

}  // namespace cli
