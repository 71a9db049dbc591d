/*
 * Draws a download's progress on one terminal line, rewritten in place after a carriage return.
 * Update stores the counts and starts the clock at its first call; Clear and Finish go by those
 * counts to tell whether a bar is left unfinished.
 */
#include "cli/common/progress.h"

#include <cstdio>
#include <cstring>

#include "cli/common/console.h"

namespace cli {

void ProgressLine::Update(const boot::Progress& p) {
  const int position = p.position;
  sent_ = p.acknowledged;
  total_ = p.total;
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    start_ = now;
  }
  // The counts and the start are kept even without a terminal, since the accessors report them.
  if (!tty_) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(sent_) / seconds : 0.0;  // bytes/s
  // A total of 0 counts as done. 5000 of 20000 bytes gives 25, which fills 25 * 30 / 100 = 7
  // cells.
  const int percent = total_ ? static_cast<int>(100 * sent_ / total_) : 100;
  char bar[31];
  std::memset(bar, ' ', 30);
  std::memset(bar, '#', static_cast<std::size_t>(percent * 30 / 100));
  bar[30] = 0;
  char left[32] = "--:--";
  if (rate > 0) {
    // Rounded to the nearest second: 15000 bytes left at 2000 bytes/s is 7.5 s, shown as 0:08.
    const long long s = static_cast<long long>(static_cast<double>(total_ - sent_) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld", s / 60, s % 60);
  }
  ErrPrintf("\r[%s] %3d%%  %lld/%lld bytes  %.1f KiB/s  %s left ", bar, percent,
            static_cast<long long>(sent_), static_cast<long long>(total_), rate / 1024.0, left);
  if (position == 0) ErrPrintf("\n");
}

void ProgressLine::Clear() {
  if (tty_ && sent_ > 0 && sent_ < total_) EraseLine();
}

void ProgressLine::Finish() {
  if (tty_ && sent_ < total_) ErrPrintf("\n");
}

}  // namespace cli
