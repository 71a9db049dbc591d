// Flashing for production lines: one board or many at once, each on a thread of its own with
// a serial layer of its own, from an image read once; a table for the operator and a JSON
// report for the line's log. Errors: each board ends with a status of cli/status.h; one
// board's failure never stops the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "cli/options.h"
#include "serial/serial_library.h"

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
  std::string serialNumber;  // the adapter's, where the system tells it
  // With --expect: the line that confirmed, or else the last line received.
  std::string confirmation;
  bool unconfirmed = false;
};

// Opens `port` on `lib`, a serial layer of the board's own (made by NewSystemLibrary on the
// thread that numbers the devices), downloads, awaits the application's confirmation where
// `o` asks for one, and closes the port. The log and the progress go to `host`, whose
// StopRequested also ends the wait for the confirmation.
// A port that has just appeared gets `openGraceMs` to let itself be opened.
void RunBoard(const FlashOptions& o, const boot::ImageLoad& image, const std::string& port,
              serial::SerialLibrary& lib, boot::PlainDownloadHost& host, BoardResult& result,
              int openGraceMs = 0);

// After a successful download on the open `port`: awaits the line `o` expects, notes it in
// `result` and returns kSuccess or kNotConfirmed, the latter with a line on standard error
// (naming the port when `named`).
int ConfirmBoard(serial::SerialLibrary& lib, int port, const FlashOptions& o,
                 const boot::ImageLoad& image, const std::function<bool()>& stop, bool named,
                 BoardResult& result);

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

// One board's record for the line's log: the report's fields of a board.
nlohmann::ordered_json BoardJson(const BoardResult& r, const std::string& crc,
                                 const FlashOptions& o);
// An instant as the reports write it: UTC, ISO 8601, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point t);
std::string Hex8(std::uint32_t value);

// The report of a run, as JSON text.
std::string ReportJson(const std::vector<BoardResult>& results, const std::string& imagePath,
                       const boot::ImageLoad& image, const FlashOptions& o);

}  // namespace cli
