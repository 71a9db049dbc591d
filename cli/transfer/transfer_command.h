// tarvo-cli send and receive: files by XMODEM or YMODEM over one port, with the flash's line
// options, progress line, summary and report. Errors: each returns a status of
// cli/common/status.h; a failure has also printed one line on standard error beginning
// "tarvo-cli: ".
#pragma once

#include <string>
#include <vector>

#include "cli/common/options.h"
#include "transfer/transfer.h"

namespace CLI {
class App;
}

namespace cli {

struct TransferOptions {
  PortOptions line;
  std::string protocol = "ymodem";
  std::vector<std::string> files;  // send
  std::string dir;                 // receive: the folder for YMODEM's files
  std::string output;              // receive: the one file (XMODEM, which names none)
  bool overwrite = false;
  std::string report;
};

void AddSendOptions(CLI::App* app, TransferOptions& o);
void AddReceiveOptions(CLI::App* app, TransferOptions& o);

int SendFiles(const TransferOptions& o);
int ReceiveFiles(const TransferOptions& o);

// The status a transfer's ending gives the command line.
int StatusOf(const xfer::Result& r);

}  // namespace cli
