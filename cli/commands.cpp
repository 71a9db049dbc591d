#include "cli/commands.h"

#include <cstdio>

#include "cli/common/console.h"
#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "serial/port.h"

namespace cli {

int List(const std::vector<std::string>& extraPorts, bool all) {
  for (const auto& p : extraPorts) NamePort(p);
  serial::SerialLibrary& lib = PortLibrary();
  std::vector<serial::ListedPort> ports;
  if (all) {
    ports = serial::ListPortsWithBusy(lib);
  } else {
    for (int n : serial::ListOpenablePorts(lib)) ports.push_back({n, false, 0});
  }
  for (const serial::ListedPort& p : ports) {
    const std::string description = lib.PortDescription(p.number);
    std::string busy;
    if (p.busy) {
      busy = "\tbusy";
      if (p.holder > 0) {
        busy += " (process ";
        busy += std::to_string(p.holder);
        busy += ')';
      }
    }
    // What names the adapter wherever it is plugged in, labelled, since either may be missing.
    std::string names;
    if (const std::string serial = lib.PortSerialNumber(p.number); !serial.empty())
      names += "\tserial=" + serial;
    if (const std::string stable = lib.PortStableName(p.number); !stable.empty())
      names += "\tby-id=" + stable;
    OutPrintf("%s%s%s%s%s\n", lib.PortName(p.number).c_str(), description.empty() ? "" : "\t",
              description.c_str(), names.c_str(), busy.c_str());
  }
  // Past the table's size a list that looks whole would mislead: what it left out is said.
  if (const std::vector<std::string> left = lib.PortsLeftOut(); !left.empty()) {
    std::string names;
    for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
    ErrPrintf(
        "tarvo-cli: %zu more port(s) present but not listed: all %d port numbers are taken "
        "by ports present or open: %s\n",
        left.size(), serial::kMaxPort, names.c_str());
  }
  return kSuccess;
}

int SendOne(const PortOptions& o, const boot::Command& command) {
  return WithOpenPort(o, [&](serial::SerialLibrary& lib, int port) {
    serial::PortLink link(lib, port);
    Print(boot::SendCommand(link, command).logLine);
    return kSuccess;
  });
}

}  // namespace cli
