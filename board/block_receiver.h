// The receiving end of the block protocols a bootloader of the virtual board takes an image
// by: YMODEM batch (a block 0 with the file's name and size, 1 KiB and 128-byte blocks with
// CRC-16, the empty block 0 that ends the batch) and XMODEM (CRC-16, or the arithmetic
// checksum for a sender that knows no CRC). A machine of bytes and times alone: the board
// feeds it what the host sends and sends what it answers, so that it runs on every line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/transfer.h"

namespace board {

class BlockReceiver {
 public:
  enum class Protocol { Ymodem, Xmodem };
  enum class State { Running, Done, Cancelled, Failed };

  // The receiver's clocks, as the protocols have them: a poll for the sender's start every
  // second, the same second of silence for a NAK once it has begun, and ten of either before
  // the receiver gives up. An XMODEM receiver asks for CRC three times before it falls back to
  // the checksum.
  static constexpr int kPollMs = 1000;
  static constexpr int kSilenceMs = 1000;
  static constexpr int kTries = 10;
  static constexpr int kStartPolls = 60;  // a minute for a person to start the sender
  static constexpr int kCrcPolls = 3;

  // `capacity`: the most a received image may hold.
  BlockReceiver(Protocol protocol, std::size_t capacity);

  // The first poll, to send at once.
  std::string Start(std::int64_t nowMs);
  // One byte from the sender: what to answer (often nothing).
  std::string Feed(char c, std::int64_t nowMs);
  // The clock: what to send now that time has passed (a poll, a NAK, a cancel).
  std::string Tick(std::int64_t nowMs);
  // Faults on demand: block k (from 1, block 0 counted) is refused once as if its check had
  // failed; the receiver gives up, CAN CAN, when block k arrives.
  void RefuseOnce(int block) { refuseAt_ = block; }
  void CancelAt(int block) { cancelAt_ = block; }

  State state() const { return state_; }
  // Why a transfer failed, or "cancelled by the sender".
  const std::string& reason() const { return reason_; }
  // The last file received whole: YMODEM's cut to its announced size, XMODEM's as it came,
  // with its last block's padding.
  const std::string& image() const { return image_; }
  const std::string& name() const { return name_; }
  int blocks() const { return blocks_; }  // every block taken, block 0 and repeats included

  static constexpr std::string_view kCancel{"\x18\x18", 2};

 private:
  std::string Block();
  std::string Header(std::string_view data);
  std::string Data(std::string_view data);
  std::string EndOfFile();
  std::string Error(const char* why);
  std::string Fail(std::string why);
  std::string Poll();

  Protocol protocol_;
  std::size_t capacity_;
  State state_ = State::Running;
  std::string reason_;

  bool crc_ = true;
  bool inBlock_ = false;
  std::size_t blockSize_ = 0;
  std::string block_;

  // YMODEM: waiting for a block 0 (the next file's, or the empty one ending the batch).
  bool wantHeader_ = true;
  bool begun_ = false;      // the sender has sent its first block of this file
  bool fileEnded_ = false;  // the last EOT was acknowledged: another is a repeat
  unsigned char expected_ = 1;
  int polls_ = 0, errors_ = 0, cans_ = 0, eots_ = 0;
  int blocks_ = 0;
  int refuseAt_ = 0, cancelAt_ = 0;
  std::int64_t lastMs_ = 0;

  std::string file_, name_, image_;
  std::optional<std::size_t> size_;
};

}  // namespace board
