// A flashing station: boards plugged in one after another, each flashed once as its port
// appears (again only after the port went and came back), each on a thread of its own from
// one read of the image, each outcome a line for the operator and, with a report, a JSON
// line appended for the production line's log. Errors: the highest status among the boards
// that failed (0 when all succeeded), or kFileFailed when the report cannot be made; when a
// board's line could not be kept, the higher of kFileFailed and that status.
#pragma once

#include <string>

#include "bootloader/image.h"
#include "cli/common/options.h"

namespace cli {

// Runs until `o.count` boards have ended, or until a stop signal (the first stops watching
// and lets the boards in progress end; the second interrupts them).
int Station(const FlashOptions& o, const std::string& imagePath, const boot::ImageLoad& image);

}  // namespace cli
