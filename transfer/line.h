// The byte stream a transfer reads and writes: reads buffered from the serial layer, every wait
// through SerialWaitInput in slices short enough to notice a cancel, time on the caller's
// clock. Errors: Get returns a byte, or one of the negative kinds below.
#pragma once

#include <cstdint>
#include <string_view>

#include "transfer/transfer.h"

namespace xfer {

class Line {
 public:
  static constexpr int kTimedOut = -1;
  static constexpr int kLost = -2;
  static constexpr int kCancelled = -3;
  // A wait asks for a cancel at least this often.
  static constexpr std::uint32_t kSliceMs = 50;

  explicit Line(Endpoint& end) : end_(end) {}

  // The next byte, waiting at most `timeoutMs` for it.
  int Get(std::uint32_t timeoutMs);
  // One write for all of `bytes`; false when the port is gone.
  bool Put(std::string_view bytes);
  // Drops what arrives until the line has been quiet for `quietMs`: the rest of a damaged
  // block, so that the far end's retry starts clean.
  int Purge(std::uint32_t quietMs);
  // Drops what has arrived and not been read, without waiting: start bytes a receiver repeated
  // while nobody answered, or the second answer to a block that went twice, would otherwise
  // read as answers to the blocks after. True when CAN CAN was among them.
  bool DropPending();
  // CAN CAN and a few more, as the far end's reader may miss one; then whatever remains
  // unread is dropped.
  void SendCancel();
  bool CancelAsked() const { return end_.hooks.cancel && end_.hooks.cancel(); }
  std::uint32_t Now() const;
  void Note(std::string_view text) const {
    if (end_.hooks.note) end_.hooks.note(text);
  }
  void Report(const Progress& p) const {
    if (end_.hooks.progress) end_.hooks.progress(p);
  }
  const Timeouts& timeouts() const { return end_.timeouts; }

 private:
  Endpoint& end_;
  unsigned char buffer_[4096];
  int have_ = 0;
  int at_ = 0;
};

}  // namespace xfer
