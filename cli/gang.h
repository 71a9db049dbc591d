// Flashing for production lines: one board or many at once, each on a thread of its own with
// a serial layer of its own, from an image read once; a table for the operator and a JSON
// report for the line's log. Errors: each board ends with a status of cli/status.h; one
// board's failure never stops the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "cli/options.h"

namespace cli {

struct BoardResult {
  std::string port;
  bool opened = false;
  boot::Outcome outcome = boot::Outcome::PortLost;
  int status = 0;
  std::int64_t acknowledged = 0;
  std::int64_t total = 0;
  std::chrono::system_clock::time_point start, end;
  double seconds = 0;
};

// The name a report gives an ending: "success", "no-answer", "port-not-opened", ...
const char* OutcomeName(const BoardResult& result);

// Flashes every port of `o` at once and returns a result for each, in the order given. The
// boards' log lines go to standard output as they come, each behind its port's name; while
// standard error is a terminal it shows a progress line per board.
std::vector<BoardResult> FlashBoards(const FlashOptions& o, const boot::ImageLoad& image);

// 0 when every board succeeded, else the highest status among those that failed.
int GangStatus(const std::vector<BoardResult>& results);

// The operator's table: port, outcome, bytes, time.
std::string ResultTable(const std::vector<BoardResult>& results);

// The report of a run, as JSON text.
std::string ReportJson(const std::vector<BoardResult>& results, const std::string& imagePath,
                       const boot::ImageLoad& image, const FlashOptions& o);

}  // namespace cli
