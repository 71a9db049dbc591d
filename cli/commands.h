// The subcommands of tarvo-cli, each run to the end on the system's serial layer as the
// window runs it. Errors: each returns a status of cli/status.h; a failure has also printed
// one line on standard error beginning "tarvo-cli: ".
#pragma once

#include <string>
#include <vector>

#include "bootloader/commands.h"
#include "bootloader/download.h"
#include "bootloader/image.h"
#include "cli/options.h"
#include "serial/serial_library.h"

namespace cli {

struct BoardResult;

// Opens and sets up the port as the window's open button does. kSuccess or kPortFailed.
int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port);
// The same, for a port the serial layer has numbered already. A device that has only just
// appeared may refuse its open for a moment (its rights not yet set by the system's device
// manager, another program probing it): with `graceMs` such a refusal is tried again until
// that time has passed.
int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs = 0);
// Runs the download exactly as the window does; the log goes to standard output.
// Ends with a summary line on success, and a line on standard error that tells a lost port,
// a silent board and an interruption apart. A caller that keeps results names where.
int Download(serial::SerialLibrary& lib, int port, const boot::ImageLoad& image,
             const boot::PaceSettings& pace = {}, BoardResult* result = nullptr);
// The status a download's ending gives.
int StatusOf(boot::Outcome outcome);

// An input of a command, as a refusal names it: "the image fw.bin", "the port /dev/ttyUSB0".
// An empty path stands for the standard input.
struct CommandInput {
  std::string what;
  std::string path;
};
// An output that is one of the command's own inputs, however spelt, would destroy it (a
// report over its image) or feed on itself (a capture into its port or the file piped in).
// kSuccess, or kFileFailed after a line naming both.
int RefuseOutputOnInput(const char* output, const std::string& path,
                        const std::vector<CommandInput>& inputs);

// Device paths a user names (pseudo-terminals, links) are tried along with the system's ports.
// With `all`, the ports another program holds too, marked busy.
int List(const std::vector<std::string>& extraPorts, bool all = false);
// One port: the download with its log on standard output; several: every board at once.
int Flash(const FlashOptions& o, const std::string& image);
int SendOne(const PortOptions& o, const boot::Command& command);
// Defined per platform in demo_<platform>.cpp: it needs pseudo-terminals.
int Demo();

}  // namespace cli
