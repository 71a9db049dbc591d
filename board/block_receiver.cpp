#include "board/block_receiver.h"

#include <charconv>

namespace board {

namespace {

std::string One(unsigned char c) {
  return std::string(1, static_cast<char>(c));
}

}  // namespace

BlockReceiver::BlockReceiver(Protocol protocol, std::size_t capacity)
    : protocol_(protocol), capacity_(capacity), wantHeader_(protocol == Protocol::Ymodem) {}

std::string BlockReceiver::Start(std::int64_t nowMs) {
  lastMs_ = nowMs;
  polls_ = 1;
  return Poll();
}

std::string BlockReceiver::Poll() {
  // A sender that knows no CRC waits for a NAK: after a few unanswered 'C's an XMODEM
  // receiver asks for the checksum.
  if (protocol_ == Protocol::Xmodem && !begun_) crc_ = polls_ <= kCrcPolls;
  return One(crc_ ? xfer::kCrcStart : xfer::kNak);
}

std::string BlockReceiver::Feed(char c, std::int64_t nowMs) {
  if (state_ != State::Running) return {};
  lastMs_ = nowMs;
  if (inBlock_) {
    block_ += c;
    if (block_.size() == 2 + blockSize_ + (crc_ ? 2 : 1)) {
      inBlock_ = false;
      return Block();
    }
    return {};
  }
  if (c != xfer::kCan) cans_ = 0;
  switch (c) {
    case xfer::kSoh:
    case xfer::kStx:
      inBlock_ = true;
      blockSize_ = c == xfer::kSoh ? 128 : 1024;
      block_.clear();
      return {};
    case xfer::kEot:
      // An EOT before a YMODEM file's block 0 is either the repeat of one whose ACK was lost
      // or noise.
      if (wantHeader_) return fileEnded_ ? One(xfer::kAck) : std::string();
      // The first EOT is refused: a lone EOT may be a flipped byte, the sender's repeat is not.
      return ++eots_ == 1 ? One(xfer::kNak) : EndOfFile();
    case xfer::kCan:
      if (++cans_ >= 2) {
        state_ = State::Cancelled;
        reason_ = "cancelled by the sender";
      }
      return {};
    default:
      return {};  // noise between blocks
  }
}

std::string BlockReceiver::Block() {
  const auto number = static_cast<unsigned char>(block_[0]);
  const auto complement = static_cast<unsigned char>(block_[1]);
  const std::string_view data = std::string_view(block_).substr(2, blockSize_);
  const std::string_view check = std::string_view(block_).substr(2 + blockSize_);
  if (number != 255 - complement) return Error("a block number did not match its complement");
  bool good;
  if (crc_) {
    const auto hi = static_cast<unsigned char>(check[0]), lo = static_cast<unsigned char>(check[1]);
    good = xfer::Crc16(data) == ((hi << 8) | lo);
  } else {
    unsigned sum = 0;
    for (unsigned char b : data) sum += b;
    good = (sum & 0xFF) == static_cast<unsigned char>(check[0]);
  }
  if (!good) return Error("a block's check failed");
  ++blocks_;
  if (blocks_ == cancelAt_) return Fail("the board gave up");
  if (blocks_ == refuseAt_) {
    refuseAt_ = 0;
    --blocks_;
    return Error("a block's check failed");
  }
  errors_ = 0;
  if (wantHeader_) {
    if (number == 0) return Header(data);
    return Fail("the sender sent no block 0");
  }
  const bool ymodem = protocol_ == Protocol::Ymodem;
  // The sender did not hear that its block 0 was taken.
  if (ymodem && number == 0 && expected_ == 1) return One(xfer::kAck) + One(xfer::kCrcStart);
  if (number == expected_) return Data(data);
  // A repeat: the sender did not hear the ACK.
  if (number == static_cast<unsigned char>(expected_ - 1)) return One(xfer::kAck);
  return Fail("a block came out of order");
}

std::string BlockReceiver::Header(std::string_view data) {
  const std::size_t end = data.find('\0');
  const std::string_view name = data.substr(0, end);
  if (name.empty()) {
    // The empty block 0 ends the batch.
    if (image_.empty() && name_.empty()) {
      Fail("the batch held no file");
      return One(xfer::kAck);
    }
    state_ = State::Done;
    return One(xfer::kAck);
  }
  size_.reset();
  if (end != std::string_view::npos) {
    const std::string_view rest = data.substr(end + 1);
    std::size_t size = 0;
    const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    if (error == std::errc() && stop != rest.data()) size_ = size;
  }
  if (size_ && *size_ > capacity_)
    return Fail("an image of " + std::to_string(*size_) + " bytes is larger than the flash of " +
                std::to_string(capacity_));
  name_ = name;
  file_.clear();
  wantHeader_ = false;
  fileEnded_ = false;
  begun_ = true;
  expected_ = 1;
  eots_ = 0;
  return One(xfer::kAck) + One(xfer::kCrcStart);
}

std::string BlockReceiver::Data(std::string_view data) {
  if (size_ && file_.size() >= *size_) return Fail("a block came past the announced size");
  if (file_.size() >= capacity_) return Fail("the image is larger than the flash");
  file_ += data;
  begun_ = true;
  ++expected_;
  eots_ = 0;
  return One(xfer::kAck);
}

std::string BlockReceiver::EndOfFile() {
  if (size_ && file_.size() < *size_) return Fail("the file ended short of its announced size");
  image_ = size_ ? file_.substr(0, *size_) : file_;
  file_.clear();
  if (protocol_ == Protocol::Xmodem) {
    state_ = State::Done;
    return One(xfer::kAck);
  }
  // The next file's block 0, or the empty one.
  wantHeader_ = true;
  fileEnded_ = true;
  polls_ = 1;
  return One(xfer::kAck) + One(xfer::kCrcStart);
}

std::string BlockReceiver::Tick(std::int64_t nowMs) {
  if (state_ != State::Running) return {};
  const bool waiting = wantHeader_ || !begun_;
  if (nowMs - lastMs_ < (waiting ? kPollMs : kSilenceMs)) return {};
  lastMs_ = nowMs;
  if (inBlock_) {
    inBlock_ = false;
    // A sender that cancels in the middle of a block, then falls silent.
    if (block_.find(kCancel) != std::string::npos) {
      state_ = State::Cancelled;
      reason_ = "cancelled by the sender";
      return {};
    }
    block_.clear();
  }
  if (waiting) {
    const bool first = name_.empty() && !begun_;
    if (++polls_ > (first ? kStartPolls : kTries)) return Fail("the sender did not start");
    return Poll();
  }
  // A YMODEM sender waits for the 'C' after its block 0, not for a NAK.
  if (protocol_ == Protocol::Ymodem && expected_ == 1 && file_.empty()) {
    if (++errors_ >= kTries) return Fail("the sender did not go on after block 0");
    return One(xfer::kCrcStart);
  }
  return Error("no block came for a second");
}

std::string BlockReceiver::Error(const char* why) {
  if (++errors_ >= kTries) return Fail(std::string(why) + ", ten times");
  return One(xfer::kNak);
}

std::string BlockReceiver::Fail(std::string why) {
  state_ = State::Failed;
  reason_ = std::move(why);
  return std::string(kCancel);
}

}  // namespace board
