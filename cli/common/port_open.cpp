#include "cli/common/port_open.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "cli/common/line_setup.h"
#include "cli/common/status.h"
#include "system/clock.h"
#include "system/error_text.h"

namespace cli {
namespace {

// How often a port that has just appeared is tried again while it refuses its open.
constexpr std::uint32_t kOpenRetryMs = 50;

std::string OpenErrorText(int error) {
  switch (error) {
    case serial::kErrBusy:
      return "it is in use by another program";
    case serial::kErrNoDevice:
      return "no serial device answers there";
    case serial::kErrArg:
      return "no such port";
    case serial::kErrDenied:
      return "permission denied";
    default:
      return sys::LastErrorText();
  }
}

}  // namespace

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  return OpenNamedPort(lib, o, port);
}

int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  int opened = 0;
  for (;;) {
    port = lib.PortByName(o.port);
    opened = port > 0 ? lib.SerialOpen(port) : serial::kErrArg;
    const bool passing = opened == serial::kErrDenied || opened == serial::kErrBusy ||
                         opened == serial::kErrNoDevice || opened == serial::kErrArg;
    if (opened == 0 || !passing || std::chrono::steady_clock::now() >= until) break;
    sys::SystemSleep(kOpenRetryMs);
  }
  if (opened != 0) {
    std::string text = OpenErrorText(opened);
    if (opened == serial::kErrBusy) {
      if (const int holder = lib.PortHolder(port); holder > 0) {
        text += " (process ";
        text += std::to_string(holder);
        text += ')';
      }
    }
    if (opened == serial::kErrDenied) {
      if (const std::string group = lib.PortGroup(port); !group.empty())
        text += "; join the group " + group + " (sudo usermod -aG " + group +
                " $USER) and log in again";
    }
    std::fprintf(stderr, "tarvo-cli: cannot open the port %s: %s\n", o.port.c_str(), text.c_str());
    return kPortFailed;
  }
  return SetUpLine(lib, port, o);
}

}  // namespace cli
