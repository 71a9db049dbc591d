// The small subcommands of tarvo-cli, each run to the end on the system's serial layer as the
// window runs it: listing the ports, one bootloader command, the demo. Errors: each returns a
// status of cli/common/status.h; a failure has also printed one line on standard error
// beginning "tarvo-cli: ".
#pragma once

#include <string>
#include <vector>

#include "bootloader/commands.h"
#include "cli/common/options.h"

namespace cli {

// Device paths a user names (pseudo-terminals, links) are tried along with the system's ports.
// With `all`, the ports another program holds too, marked busy.
int List(const std::vector<std::string>& extraPorts, bool all = false);
int SendOne(const PortOptions& o, const boot::Command& command);
// Defined per platform in demo_<platform>.cpp: it needs pseudo-terminals.
int Demo();

}  // namespace cli
