// The subcommands of tarvo-cli, each run to the end on the system's serial layer as the
// window runs it. Errors: each returns a status of cli/status.h; a failure has also printed
// one line on standard error beginning "tarvo-cli: ".
#pragma once

#include <string>
#include <vector>

#include "bootloader/commands.h"
#include "bootloader/image.h"
#include "cli/options.h"
#include "serial/serial_library.h"

namespace cli {

// Opens and sets up the port as the window's open button does. kSuccess or kPortFailed.
int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port);
// Runs the download exactly as the window does; the log goes to standard output.
// Ends with a summary line on success, and a line on standard error that tells a lost port,
// a silent board and an interruption apart.
int Download(serial::SerialLibrary& lib, int port, const boot::ImageLoad& image);

// Device paths a user names (pseudo-terminals, links) are tried along with the system's ports.
// With `all`, the ports another program holds too, marked busy.
int List(const std::vector<std::string>& extraPorts, bool all = false);
int Flash(const PortOptions& o, const std::string& image);
int SendOne(const PortOptions& o, const boot::Command& command);
// Runs until SIGINT, SIGTERM or SIGHUP, or until the port is lost.
int Monitor(const PortOptions& o, const std::string& capture);
// Defined per platform in demo_<platform>.cpp: it needs pseudo-terminals.
int Demo();

}  // namespace cli
