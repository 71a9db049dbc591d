// Flashing for production lines: many boards at once, each on a thread of its own with a
// serial layer of its own, from an image read once. Errors: each board ends with a status of
// cli/common/status.h; one board's failure never stops the others.
#pragma once

#include <vector>

#include "bootloader/image.h"
#include "cli/common/options.h"
#include "cli/flash/board_run.h"

namespace cli {

// Flashes every port of `o` at once and returns a result for each, in the order given. The
// boards' log lines go to standard output as they come, each behind its port's name; while
// standard error is a terminal it shows a progress line per board.
std::vector<BoardResult> FlashBoards(const FlashOptions& o, const boot::ImageLoad& image);

}  // namespace cli
