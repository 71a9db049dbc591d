// The progress line of a download on standard error: bar, percent, bytes acknowledged, rate and
// time left, counted from the first packet (the pauses before it say nothing of the line's
// pace), drawn only
// on a terminal so that logs stay clean. Errors: none; it only draws what the download unit
// reports, and the outcome of the run is the download's.
#pragma once

#include <chrono>
#include <cstdint>

#include "bootloader/download.h"
#include "cli/common/console.h"

namespace cli {

class ProgressLine {
 public:
  explicit ProgressLine(bool tty = StderrIsTerminal()) : tty_(tty) {}

  void Update(const boot::Progress& p);
  // Clears the bar, so that a log line printed next stands on a line of its own.
  void Clear();
  void Finish();

  std::int64_t Acknowledged() const { return sent_; }
  std::int64_t Total() const { return total_; }
  // False until the first packet was on its way.
  bool Started() const { return started_; }

 private:
  std::int64_t total_ = 0;
  std::int64_t sent_ = 0;
  bool tty_;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace cli
