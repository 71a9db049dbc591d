// tarvo-cli flash: one board with the window's log and a progress line, several at once, or
// a station; the image taken whole and checked before any port is touched; the report.
// Errors: each returns a status of cli/common/status.h; a failure has also printed one line
// on standard error beginning "tarvo-cli: ".
#pragma once

#include <functional>
#include <string>

#include "bootloader/image.h"
#include "cli/common/options.h"
#include "cli/flash/board_run.h"
#include "serial/serial_library.h"

namespace cli {

// One board: its log on standard output and its progress on standard error as the window
// shows them, then a line that tells a lost port, a silent board and an interruption apart,
// or the summary of a success. `port` is a name `lib` has numbered already; `after` is
// called on the open port once the download has ended.
BoardResult FlashOne(serial::SerialLibrary& lib, const std::string& port, const FlashOptions& o,
                     const boot::ImageLoad& image,
                     const std::function<void(serial::SerialLibrary&, int)>& after = {});

// One port, several, or the station.
int Flash(const FlashOptions& o, const std::string& image);

}  // namespace cli
