#include "cli/commands.h"

#include <cstdio>

#include "cli/common/console.h"
#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "serial/port.h"

namespace cli {

namespace {

// What `list --all` shows after a port left out: why, and what the user can do about it.
std::string LeftOutText(const serial::ListedPort& p) {
  if (p.busy()) {
    const std::string holder = serial::HolderText(p.holder, p.holderName);
    return holder.empty() ? "busy" : "busy (" + holder + ')';
  }
  const std::string join = serial::JoinGroupText(p.group);
  return join.empty() ? "denied" : "denied; " + join;
}

}  // namespace

int List(const std::vector<std::string>& extraPorts, bool all) {
  for (const auto& p : extraPorts)
    if (!NamePort(p)) ErrPrintf("tarvo-cli: warning: the port %s does not exist\n", p.c_str());
  serial::SerialLibrary& lib = PortLibrary();
  const std::vector<serial::ListedPort> ports = serial::ListAllPorts(lib);
  std::size_t opening = 0;
  for (const serial::ListedPort& p : ports) {
    if (p.opens()) ++opening;
    if (!p.opens() && !all) continue;
    const std::string description = lib.PortDescription(p.number);
    // What names the adapter wherever it is plugged in, labelled, since either may be missing.
    std::string names;
    if (const std::string serial = lib.PortSerialNumber(p.number); !serial.empty())
      names += "\tserial=" + serial;
    if (const std::string stable = lib.PortStableName(p.number); !stable.empty())
      names += "\tby-id=" + stable;
    const std::string reason = p.opens() ? std::string() : '\t' + LeftOutText(p);
    OutPrintf("%s%s%s%s%s\n", lib.PortName(p.number).c_str(), description.empty() ? "" : "\t",
              description.c_str(), names.c_str(), reason.c_str());
  }
  const std::size_t leftOut = ports.size() - opening;
  if (leftOut > 0 && !all)
    ErrPrintf("tarvo-cli: %zu more port(s) present but busy or denied: list --all says why\n",
              leftOut);
  // Past the table's size a list that looks whole would mislead: what it left out is said.
  if (const std::vector<std::string> left = lib.PortsLeftOut(); !left.empty()) {
    std::string names;
    for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
    ErrPrintf(
        "tarvo-cli: %zu more port(s) present but not listed: all %d port numbers are taken "
        "by ports present or open: %s\n",
        left.size(), serial::kMaxPort, names.c_str());
  }
  // Ports are there and none of them can be used: a script that goes on to open one learns it
  // here.
  return opening == 0 && leftOut > 0 ? kPortFailed : kSuccess;
}

// The status tells only whether the port was opened and set up; how the exchange went shows in the
// printed line.
int SendOne(const PortOptions& o, const boot::Command& command) {
  return WithOpenPort(o, [&](serial::SerialLibrary& lib, int port) {
    serial::PortLink link(lib, port);
    Print(boot::SendCommand(link, command).logLine);
    return kSuccess;
  });
}

}  // namespace cli
