// A file to send by XMODEM or YMODEM, as `tarvo-cli send` and the monitor's keys read it:
// whole, as it stood at one moment, named in block 0 by its path's last part.
// Errors: nullopt, with `why` in words for "cannot send PATH: why".
#pragma once

#include <optional>
#include <string>

#include "transfer/transfer.h"

namespace cli {

std::optional<xfer::OutgoingFile> ReadOutgoingFile(const std::string& path, std::string& why);

}  // namespace cli
