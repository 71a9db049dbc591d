// What a production line keeps of a run: the operator's table, the JSON report of a run and
// a board's record, and the run's status. Errors: none; paths and port names, whatever they
// hold, give valid JSON.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bootloader/image.h"
#include "cli/common/options.h"
#include "cli/flash/board_run.h"

namespace cli {

// The name a report gives an ending: "success", "no-answer", "port-not-opened", ...
const char* OutcomeName(const BoardResult& result);
// 0 when every board succeeded, else the highest status among those that failed.
int GangStatus(const std::vector<BoardResult>& results);
// The operator's table: port, outcome, bytes, time.
std::string ResultTable(const std::vector<BoardResult>& results);
// One board's record for the line's log: the report's fields of a board.
nlohmann::ordered_json BoardJson(const BoardResult& r, const std::string& crc,
                                 const FlashOptions& o);
// An instant as the reports write it: UTC, ISO 8601, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point t);
// The report of a run, as JSON text.
std::string ReportJson(const std::vector<BoardResult>& results, const std::string& imagePath,
                       const boot::ImageLoad& image, const FlashOptions& o);

}  // namespace cli
