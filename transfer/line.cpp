/*
 * Serves a transfer's reads from one buffer, refilled from the serial port when it runs dry. The
 * bytes from at_ up to have_ are those still unread. Get refills the buffer, Purge works through
 * Get, and DropPending and SendCancel leave it empty.
 */
#include "transfer/line.h"

#include <algorithm>
#include <string>

#include "system/clock.h"

namespace xfer {

std::uint32_t Line::Now() const {
  return end_.hooks.now ? end_.hooks.now() : sys::SystemTickCount();
}

// Buffered bytes go out first, even when a cancel is asked or the timeout is 0. A wait of 120 ms
// runs as slices of 50, 50 and 20.
int Line::Get(std::uint32_t timeoutMs) {
  const std::uint32_t start = Now();
  for (;;) {
    if (at_ < have_) return buffer_[at_++];
    if (CancelAsked()) return kCancelled;
    const std::uint32_t waited = sys::TicksSince(start, Now());
    if (waited >= timeoutMs) return kTimedOut;
    const auto slice = static_cast<int>(std::min(timeoutMs - waited, kSliceMs));
    const int ready = end_.lib.SerialWaitInput(end_.port, slice);
    if (ready < 0) return kLost;
    if (ready == 0) continue;
    const int n = end_.lib.SerialRead(end_.port, buffer_, static_cast<int>(sizeof buffer_));
    if (n < 0) return kLost;
    at_ = 0;
    have_ = n;
  }
}

bool Line::Put(std::string_view bytes) {
  return end_.lib.SerialWrite(end_.port, bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

int Line::Purge(std::uint32_t quietMs) {
  for (;;) {
    // Each byte that arrives starts the quiet time afresh.
    const int b = Get(quietMs);
    if (b < 0) return b;
  }
}

bool Line::DropPending() {
  // The count runs on from one read to the next, so a CAN pair split between two reads is still
  // found.
  int cans = 0;
  bool cancelled = false;
  const auto scan = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      cans = buffer_[i] == kCan ? cans + 1 : 0;
      if (cans >= 2) cancelled = true;
    }
  };
  scan(at_, have_);
  at_ = have_ = 0;
  for (;;) {
    const int n = end_.lib.SerialRead(end_.port, buffer_, static_cast<int>(sizeof buffer_));
    if (n <= 0) break;
    scan(0, n);
  }
  return cancelled;
}

void Line::SendCancel() {
  static constexpr char kCancelRun[] = {kCan, kCan, kCan, kCan, kCan, kCan, kCan, kCan};
  Put(std::string_view(kCancelRun, sizeof kCancelRun));
  at_ = have_ = 0;
}

}  // namespace xfer
