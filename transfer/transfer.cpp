/*
 * Sends and receives files by XMODEM and YMODEM over a Line, one block and one answer at a time.
 * Send builds a Sender, which waits for the receiver's start byte, frames each block and repeats
 * it until it is acknowledged. Receive builds a Receiver, which asks for the stream, checks each
 * block and passes its data to the Sink. On both sides crc_ holds the kind of check agreed at the
 * start and shapes the frames after it, and the Tally carries the totals into the result. A step
 * that returns a Result ends the run; an empty optional lets it go on.
 */
#include "transfer/transfer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

#include "system/clock.h"
#include "transfer/line.h"

namespace xfer {

namespace {

struct ProtocolRow {
  Protocol protocol;
  const char* name;
};
// Read in both directions, by ProtocolName and ProtocolByName, so a protocol needs just one row
// here.
constexpr ProtocolRow kProtocols[] = {
    {Protocol::Xmodem, "xmodem"},
    {Protocol::XmodemCrc, "xmodem-crc"},
    {Protocol::Xmodem1k, "xmodem-1k"},
    {Protocol::Ymodem, "ymodem"},
};

// The data sizes a frame can carry. The start byte tells them apart: SOH for 128, STX for 1024.
constexpr int kSmallBlock = 128;
constexpr int kLargeBlock = 1024;
// A tail this short goes in 128-byte blocks: fewer bytes on the line than one padded 1 KiB
// block, for few more turnarounds.
constexpr std::int64_t kSmallTail = 768;
// The wait for the answer to a batch's empty block 0: nothing is lost without it, and rb never
// gives one.
constexpr std::uint32_t kClosingReplyMs = 2000;

// A run that has ended, for the functions below to pass up.
Result Ended(Status status, std::string detail, std::int64_t bytes = 0, int files = 0) {
  return {status, std::move(detail), bytes, files};
}

// What ends a wait, in the run's words.
Result FromLine(int kind, const char* waitingFor) {
  if (kind == Line::kLost) return Ended(Status::PortLost, "the port was lost");
  if (kind == Line::kCancelled) return Ended(Status::Cancelled, "cancelled");
  return Ended(Status::NoStart, std::string("no ") + waitingFor + " came");
}

// Running totals shared by the blocks of one run.
struct Tally {
  Progress progress;
  int files = 0;
  // Every end made here carries the totals so far, so a run that fails in its third file still
  // reports the two that went through.
  Result End(Status s, std::string detail = {}) const {
    return Ended(s, std::move(detail), progress.done, files);
  }
};

// ---------------------------------------------------------------------------------------
// Sending

class Sender {
 public:
  Sender(Endpoint& end, Protocol p) : line_(end), protocol_(p) {}

  Result Run(const std::vector<OutgoingFile>& files) {
    // The total is summed before anything is sent, so that the first progress report already knows
    // the whole batch.
    for (const auto& f : files) tally_.progress.total += static_cast<std::int64_t>(f.bytes.size());
    if (protocol_ != Protocol::Ymodem) {
      if (files.size() != 1) return Ended(Status::Refused, "XMODEM sends exactly one file");
      if (auto r = AwaitStart(line_.timeouts().startMs)) return *r;
      if (auto r = SendData(files[0].bytes)) return *r;
      if (auto r = SendEot()) return *r;
      ++tally_.files;
      return tally_.End(Status::Success);
    }
    // Each file takes the same round: a start byte, block 0 with its name, a second start byte,
    // the data from block 1 on, then EOT. The data must wait for the second start byte, with which
    // the receiver says it is ready for the stream.
    for (std::size_t i = 0; i < files.size(); ++i) {
      const OutgoingFile& f = files[i];
      tally_.progress.file = static_cast<int>(i);
      tally_.progress.name = f.name;
      if (auto r = AwaitStart(line_.timeouts().startMs)) return *r;
      if (auto r = SendBlock(0, PadBlock(EncodeBlockZero(&f)), true)) return *r;
      if (auto r = AwaitStart(line_.timeouts().replyMs)) return *r;
      if (auto r = SendData(f.bytes)) return *r;
      if (auto r = SendEot()) return *r;
      ++tally_.files;
    }
    // The receiver asks once more after the last file, and a block 0 of NULs alone, an empty name,
    // tells it that the batch is over.
    if (auto r = AwaitStart(line_.timeouts().startMs)) return *r;
    if (auto r = SendBlock(0, PadBlock(EncodeBlockZero(nullptr)), true, /*closing=*/true))
      return *r;
    return tally_.End(Status::Success);
  }

 private:
  // Block 0's data, NUL-padded to the block size it needs.
  static std::string PadBlock(std::string data) {
    // 128 bytes still fit the small block; 129 take the large one.
    data.resize(data.size() <= kSmallBlock ? kSmallBlock : kLargeBlock, '\0');
    return data;
  }

  Result Cancelled() {
    line_.SendCancel();
    return tally_.End(Status::Cancelled, "cancelled");
  }
  // FromLine knows nothing of the run, so the totals are added here. A local cancel goes through
  // Cancelled instead, as the far end must be told of it.
  Result Waited(int kind, const char* what) {
    if (kind == Line::kCancelled) return Cancelled();
    Result r = FromLine(kind, what);
    r.bytes = tally_.progress.done;
    r.files = tally_.files;
    return r;
  }

  // A CAN has come: a second one right after it is the far end's cancel.
  bool SecondCan() { return line_.Get(line_.timeouts().byteMs) == kCan; }

  // The receiver's start byte: 'C' asks for CRC-16, NAK for the checksum. The checksum-only
  // XMODEM waits out the 'C's until the receiver falls back.
  std::optional<Result> AwaitStart(std::uint32_t timeoutMs) {
    const std::uint32_t begun = line_.Now();
    for (;;) {
      const std::uint32_t waited = sys::TicksSince(begun, line_.Now());
      if (waited >= timeoutMs) {
        line_.SendCancel();
        return tally_.End(Status::NoStart, "the receiver never started ('C' or NAK)");
      }
      const int b = line_.Get(timeoutMs - waited);
      if (b == Line::kTimedOut) continue;
      if (b < 0) return Waited(b, "start");
      if (b == kCan && SecondCan())
        return tally_.End(Status::FarCancelled, "the receiver cancelled");
      if (b == kCrcStart && protocol_ != Protocol::Xmodem) {
        // The receiver's choice holds for the frames that follow: SendData picks the block size by
        // it and SendBlock the check.
        crc_ = true;
        line_.DropPending();
        return std::nullopt;
      }
      if (b == kNak && protocol_ != Protocol::Ymodem) {
        if (protocol_ != Protocol::Xmodem)
          line_.Note("the receiver asked for the checksum: 128-byte blocks with checksums");
        crc_ = false;
        line_.DropPending();
        return std::nullopt;
      }
    }
  }

  std::optional<Result> SendData(const std::string& bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    // Large blocks go only with CRC: an XMODEM-1K receiver that fell back to NAK gets 128-byte
    // blocks throughout.
    const bool large = crc_ && (protocol_ == Protocol::Xmodem1k || protocol_ == Protocol::Ymodem);
    unsigned char seq = 1;
    // An empty file sends no block, and its EOT follows at once. The block number starts at 1 and
    // wraps from 255 to 0, since 0 is the header only at the start of a YMODEM file.
    for (std::int64_t at = 0; at < size; ++seq) {
      const std::int64_t left = size - at;
      // 2500 bytes go as two blocks of 1024, which leaves 452. That is not above kSmallTail, so
      // four blocks of 128 follow, the last with 68 bytes of the file and 60 of padding.
      const int blockSize = large && left > kSmallTail ? kLargeBlock : kSmallBlock;
      const auto take = static_cast<std::size_t>(std::min<std::int64_t>(left, blockSize));
      std::string data = bytes.substr(static_cast<std::size_t>(at), take);
      data.resize(static_cast<std::size_t>(blockSize), static_cast<char>(kSub));
      if (auto r = SendBlock(seq, data, seq == 1)) return r;
      at += static_cast<std::int64_t>(take);
      // Counts bytes of the file, not the padding, so that done ends equal to the total.
      tally_.progress.done += static_cast<std::int64_t>(take);
      line_.Report(tally_.progress);
    }
    return std::nullopt;
  }

  // Sends one block until it is acknowledged. `first`: the receiver may still repeat its start
  // byte, which then asks for the block again.
  // `closing`: the batch's empty block 0, after every file was acknowledged. Some receivers
  // (rb after a file of no bytes) end without answering it; its silence loses nothing.
  std::optional<Result> SendBlock(unsigned char seq, const std::string& data, bool first,
                                  bool closing = false) {
    // Built once, so each repeat is the same bytes under the same number, and the receiver can
    // tell it from a new block.
    const std::string frame = BlockFrame(seq, data, crc_);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (line_.CancelAsked()) return Cancelled();
      // Emptied before every attempt: a late answer to the attempt before would otherwise be taken
      // for the answer to this one.
      if (line_.DropPending()) return tally_.End(Status::FarCancelled, "the receiver cancelled");
      if (!line_.Put(frame)) return tally_.End(Status::PortLost, "the port was lost");
      const int answer =
          AwaitAnswer(first, closing ? std::min(line_.timeouts().replyMs, kClosingReplyMs)
                                     : line_.timeouts().replyMs);
      if (answer == kAck) return std::nullopt;
      if (answer == Line::kTimedOut && closing) {
        line_.Note("the receiver did not answer the end of the batch; every file was acknowledged");
        return std::nullopt;
      }
      // A NAK and a silence both fall through to the next attempt. The other negative kinds end
      // the run, as no repeat could mend them.
      if (answer < 0 && answer != Line::kTimedOut) return Waited(answer, "answer");
      // No cancel is sent back: the far end has already stopped.
      if (answer == kCan) return tally_.End(Status::FarCancelled, "the receiver cancelled");
    }
    line_.SendCancel();
    return tally_.End(Status::Retries, "block " + std::to_string(seq) + " was refused " +
                                           std::to_string(kTries) + " times");
  }

  // ACK, NAK (also a repeated start byte where `first`), kCan for the far end's cancel, or a
  // negative kind of Line.
  int AwaitAnswer(bool first, std::uint32_t timeoutMs) {
    // One deadline covers the whole wait, so stray bytes are skipped without giving the receiver
    // more time.
    const std::uint32_t begun = line_.Now();
    for (;;) {
      const std::uint32_t waited = sys::TicksSince(begun, line_.Now());
      if (waited >= timeoutMs) return Line::kTimedOut;
      const int b = line_.Get(timeoutMs - waited);
      if (b < 0) return b;
      if (b == kAck || b == kNak) return b;
      // A start byte after a first block means the receiver is still asking, so the block did not
      // reach it; NAK makes SendBlock send it again.
      if (b == kCrcStart && first) return kNak;
      if (b == kCan && SecondCan()) return kCan;
    }
  }

  // EOT until it is acknowledged; a YMODEM receiver NAKs the first.
  std::optional<Result> SendEot() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (line_.CancelAsked()) return Cancelled();
      if (!line_.Put(std::string_view("\x04", 1)))
        return tally_.End(Status::PortLost, "the port was lost");
      // A NAK or a silence brings another EOT. A start byte does not count as an answer here, so
      // `first` is false.
      const int answer = AwaitAnswer(false, line_.timeouts().replyMs);
      if (answer == kAck) return std::nullopt;
      if (answer < 0 && answer != Line::kTimedOut) return Waited(answer, "answer");
      if (answer == kCan) return tally_.End(Status::FarCancelled, "the receiver cancelled");
    }
    line_.SendCancel();
    return tally_.End(Status::Retries, "the end of the file (EOT) was never acknowledged");
  }

  Line line_;
  Protocol protocol_;
  bool crc_ = false;
  Tally tally_;
};

// ---------------------------------------------------------------------------------------
// Receiving

enum class Got { Block, Eot, Damaged, TimedOut, FarCancel, Lost, Cancelled };

struct Block {
  unsigned char seq = 0;
  std::string data;
};

class Receiver {
 public:
  Receiver(Endpoint& end, Protocol p, Sink& sink) : line_(end), protocol_(p), sink_(sink) {}

  // XMODEM has no block 0, so its one file goes in with no name and size -1. YMODEM repeats block
  // 0 and file until a block 0 with an empty name comes, and the first file that fails ends the
  // batch.
  Result Run() {
    if (protocol_ != Protocol::Ymodem) return ReceiveFile(IncomingFile{}, false);
    for (;;) {
      crc_ = true;
      Block zero;
      if (auto r = AwaitStream(0, zero)) return *r;
      BlockZero info;
      if (!DecodeBlockZero(zero.data, info))
        return Fail(Status::OutOfStep, "block 0 holds no name");
      if (info.name.empty()) {
        // The closing block is acknowledged too, or the sender would go on repeating it.
        line_.Put(std::string_view("\x06", 1));
        return tally_.End(Status::Success);
      }
      IncomingFile file{info.name, info.size, info.mtime};
      tally_.progress.file = tally_.files;
      tally_.progress.name = info.name;
      // The total grows with each announcement, as the sizes of later files are not known before
      // their block 0.
      if (info.size > 0) tally_.progress.total += info.size;
      Result r = ReceiveFile(file, /*afterBlockZero=*/true);
      if (r.status != Status::Success) return r;
    }
  }

 private:
  // The one way out for a failed run: the far end is told unless it cancelled itself or the port
  // is gone, and the sink drops a file that was begun. begun_ is cleared so that no file is
  // abandoned twice.
  Result Fail(Status s, std::string detail) {
    if (s != Status::FarCancelled && s != Status::PortLost) line_.SendCancel();
    if (begun_) sink_.Abandon();
    begun_ = false;
    return tally_.End(s, std::move(detail));
  }
  Result FromGot(Got g, const std::string& doing) {
    switch (g) {
      case Got::FarCancel:
        return Fail(Status::FarCancelled, "the sender cancelled");
      case Got::Lost:
        return Fail(Status::PortLost, "the port was lost");
      case Got::Cancelled:
        return Fail(Status::Cancelled, "cancelled");
      // Damage and silence come here only once the tries are used up; `doing` names what was being
      // tried.
      default:
        return Fail(Status::Retries, doing + " failed " + std::to_string(kTries) + " times");
    }
  }

  // begun_ is set only after the sink has accepted the file, so a refusal leads to no Abandon. The
  // Result goes out through `failed`, as the return value says only whether to go on.
  bool Begin(const IncomingFile& file, Result& failed) {
    std::string why, note;
    if (!sink_.Begin(file, why, note)) {
      failed = Fail(Status::Refused, why);
      return false;
    }
    if (!note.empty()) line_.Note(note);
    begun_ = true;
    return true;
  }

  // One block as it stands on the line.
  Got GetBlock(std::uint32_t waitMs, Block& out) {
    const std::uint32_t begun = line_.Now();
    int size = 0;
    for (;;) {
      const std::uint32_t waited = sys::TicksSince(begun, line_.Now());
      if (waited >= waitMs) return Got::TimedOut;
      const int b = line_.Get(waitMs - waited);
      if (b == Line::kTimedOut) continue;
      if (b == Line::kLost) return Got::Lost;
      if (b == Line::kCancelled) return Got::Cancelled;
      if (b == kSoh || b == kStx) {
        size = b == kSoh ? kSmallBlock : kLargeBlock;
        break;
      }
      if (b == kEot) return Got::Eot;
      if (b == kCan) {
        // A single CAN may be noise, so only a second one right behind it counts as the sender's
        // cancel.
        const int next = line_.Get(line_.timeouts().byteMs);
        if (next == kCan) return Got::FarCancel;
        if (next == Line::kLost) return Got::Lost;
      }
      // Anything else where a block should begin is the rest of one whose start was damaged:
      // its data must not be read for a start.
      return Got::Damaged;
    }
    // What follows the start byte: the number, its complement, the data, and two bytes of CRC or
    // one of checksum. A small block has 132 more bytes with CRC, or 131 with the checksum.
    const std::size_t rest = static_cast<std::size_t>(size) + 2 + (crc_ ? 2 : 1);
    std::string body;
    body.reserve(rest);
    while (body.size() < rest) {
      const int b = line_.Get(line_.timeouts().byteMs);
      if (b == Line::kLost) return Got::Lost;
      if (b == Line::kCancelled) return Got::Cancelled;
      // A gap inside a block is damage rather than a timeout, so that the caller clears the line
      // before it asks again.
      if (b < 0) return Got::Damaged;
      body += static_cast<char>(b);
    }
    const auto seq = static_cast<unsigned char>(body[0]);
    const auto complement = static_cast<unsigned char>(body[1]);
    // The two bytes must be each other's complement: block 5 comes as 05 FA, and their XOR is FF.
    // A damaged number is caught here, as the check covers the data alone.
    if ((seq ^ complement) != 0xFF) return Got::Damaged;
    std::string_view data(body.data() + 2, static_cast<std::size_t>(size));
    std::string_view check(body.data() + 2 + size, crc_ ? 2 : 1);
    if (crc_) {
      const std::uint16_t c = Crc16(data);
      // The CRC comes high byte first, as BlockFrame writes it.
      if (static_cast<unsigned char>(check[0]) != (c >> 8) ||
          static_cast<unsigned char>(check[1]) != (c & 0xFF))
        return Got::Damaged;
    } else if (static_cast<unsigned char>(check[0]) != Checksum(data)) {
      return Got::Damaged;
    }
    out.seq = seq;
    out.data.assign(data);
    return Got::Block;
  }

  // The same byte that starts the stream also tells the sender which check to use, so it must
  // follow crc_.
  void Ask() { line_.Put(std::string_view(crc_ ? "C" : "\x15", 1)); }

  // Asks with the start byte until block `seq` comes: YMODEM's block 0, or the first data
  // block of an XMODEM file or after a block 0 (`firstBlock` false then, so the caller sees
  // EOT). XMODEM falls back from 'C' to NAK after kCrcStartTries; YMODEM always asks for CRC.
  std::optional<Result> AwaitStream(unsigned char seq, Block& out, Got* endedBy = nullptr) {
    const std::uint32_t begun = line_.Now();
    int asked = 0;
    for (;;) {
      // With crc_ cleared the condition cannot hold again, so the fallback and its note come once.
      // Later requests go out as NAK, and GetBlock then expects one check byte.
      if (protocol_ != Protocol::Ymodem && crc_ && asked == kCrcStartTries) {
        crc_ = false;
        line_.Note("the sender did not answer 'C': asking for the checksum");
      }
      if (sys::TicksSince(begun, line_.Now()) >= line_.timeouts().startMs)
        return Fail(Status::NoStart, "the sender never started");
      Ask();
      ++asked;
      const Got g = GetBlock(line_.timeouts().startRetryMs, out);
      if (g == Got::TimedOut) continue;
      if (g == Got::Damaged) {
        // The rest of the damaged block must pass before the next request, or it would be read as
        // the answer. Purge normally ends in kTimedOut, which here means that the line is quiet.
        if (int k = line_.Purge(line_.timeouts().byteMs); k == Line::kLost || k == Line::kCancelled)
          return FromGot(k == Line::kLost ? Got::Lost : Got::Cancelled, "");
        continue;
      }
      // An EOT in place of block 1 is a file with no data. The caller that wants to know gives
      // `endedBy` and handles the EOT itself.
      if (g == Got::Eot && endedBy) {
        *endedBy = g;
        return std::nullopt;
      }
      if (g == Got::Block && out.seq == seq) return std::nullopt;
      // While block 1 is awaited this is block 0 again: it gets its ACK, and the loop then sends
      // the start byte once more, which the sender waits for before its data.
      if (g == Got::Block && out.seq == static_cast<unsigned char>(seq - 1)) {
        // Our ACK of the block before was lost: the sender repeats it.
        line_.Put(std::string_view("\x06", 1));
        continue;
      }
      if (g == Got::Block)
        return Fail(Status::OutOfStep, "block " + std::to_string(out.seq) + " came where " +
                                           std::to_string(seq) + " was due");
      // An EOT where block 0 is due is passed over and the request repeated; a cancel or a lost
      // port ends the run.
      if (g != Got::Eot) return FromGot(g, "the start");
    }
  }

  // Stores a block's data: for a file of known size, only as much as is left of it.
  std::optional<Result> Store(const std::string& data, std::int64_t size, std::int64_t& stored) {
    std::string_view keep = data;
    if (size >= 0) {
      // A file of 130 bytes comes in two blocks of 128: the first is stored whole, and of the
      // second min(128, 130 - 128) = 2 bytes, so the padding stays out. With size -1 nothing tells
      // padding from data, and all of it is kept.
      keep = keep.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(
                                static_cast<std::int64_t>(keep.size()), size - stored)));
    }
    std::string why;
    if (!sink_.Write(keep, why)) return Fail(Status::WriteFailed, why);
    stored += static_cast<std::int64_t>(keep.size());
    tally_.progress.done += static_cast<std::int64_t>(keep.size());
    line_.Report(tally_.progress);
    return std::nullopt;
  }

  Result ReceiveFile(const IncomingFile& file, bool afterBlockZero) {
    Result failed;
    if (afterBlockZero) {
      // The sink is asked before block 0 is acknowledged, so a refused file is turned down before
      // the sender starts on its data.
      if (!Begin(file, failed)) return failed;
      line_.Put(std::string_view("\x06", 1));
    }
    std::int64_t stored = 0;
    Block block;
    Got g = Got::Block;
    if (auto r = AwaitStream(1, block, &g)) return *r;
    // XMODEM begins its file only here, once a block or an EOT has come, so a sender that never
    // starts leaves no file begun.
    if (!begun_ && !Begin(file, failed)) return failed;
    unsigned char expected = 1;
    int errors = 0;
    // An EOT alone may be a damaged byte: it counts once it comes again after a NAK.
    bool eotOnce = false;
    // The first pass handles what AwaitStream brought. Each `continue` runs the loop's last part,
    // which fetches the next block.
    for (;; g = GetBlock(line_.timeouts().blockMs, block)) {
      if (g == Got::Eot && eotOnce) break;
      if (g == Got::Eot) {
        eotOnce = true;
        line_.Put(std::string_view("\x15", 1));
        continue;
      }
      if (g == Got::Block) {
        // A whole block shows that the EOT before it was not the end, so the next EOT must again
        // be confirmed.
        eotOnce = false;
        if (block.seq == expected) {
          // Checked before the ACK. Once 200 announced bytes have come in two blocks of 128, a
          // third block has nothing left to hold and ends the run; a file announced as 0 bytes may
          // have no block at all.
          if (file.size >= 0 && stored >= file.size)
            return Fail(Status::PastSize, "a block came past the announced size of " +
                                              std::to_string(file.size) + " bytes");
          // Acknowledged before it is stored, so that the next block crosses the line while
          // this one is written.
          line_.Put(std::string_view("\x06", 1));
          // The block is already acknowledged, so a failed write cannot ask for it again: Store
          // ends the run through Fail, which cancels the sender.
          if (auto r = Store(block.data, file.size, stored)) return *r;
          // Wraps from 255 to 0 as the sender's number does, so files of more than 255 blocks stay
          // in step.
          ++expected;
          // The limit is on failures in a row at one block, not over the whole file.
          errors = 0;
        } else if (block.seq == static_cast<unsigned char>(expected - 1)) {
          line_.Put(std::string_view("\x06", 1));  // a repeat: our ACK was lost
        } else {
          // A block neither due nor just received means that one was missed, and no NAK could
          // bring it back, since the sender repeats only its latest block.
          return Fail(Status::OutOfStep, "block " + std::to_string(block.seq) + " came where " +
                                             std::to_string(expected) + " was due");
        }
        continue;
      }
      if (g != Got::Damaged && g != Got::TimedOut) return FromGot(g, "");
      if (++errors >= kTries) return FromGot(Got::Damaged, "block " + std::to_string(expected));
      // After a timeout there is nothing to clear. After damage the line must fall quiet first, so
      // that the NAK is not followed by the remains of the old block.
      if (g == Got::Damaged) {
        const int k = line_.Purge(line_.timeouts().byteMs);
        if (k == Line::kLost) return FromGot(Got::Lost, "");
        if (k == Line::kCancelled) return FromGot(Got::Cancelled, "");
      }
      line_.Put(std::string_view("\x15", 1));
    }
    line_.Put(std::string_view("\x06", 1));
    // The EOT has been acknowledged by now, but a file shorter than announced is still a failure:
    // Fail sends the cancel and has the sink abandon it.
    if (file.size >= 0 && stored < file.size)
      return Fail(Status::OutOfStep, "the file ended after " + std::to_string(stored) + " of its " +
                                         std::to_string(file.size) + " bytes");
    std::string why;
    // Cleared before Finish, so that a failure there does not also call Abandon: a file handed to
    // Finish is the sink's own to settle. It also keeps a later failure in the batch from touching
    // this finished file.
    begun_ = false;
    if (!sink_.Finish(why)) return Fail(Status::WriteFailed, why);
    ++tally_.files;
    return tally_.End(Status::Success);
  }

  Line line_;
  Protocol protocol_;
  Sink& sink_;
  // Which check is asked for and expected: GetBlock takes the length of a frame from it, and
  // AwaitStream may clear it for XMODEM.
  bool crc_ = true;
  // True while the sink holds a file that is begun and not finished; Fail reads it to decide on
  // Abandon.
  bool begun_ = false;
  Tally tally_;
};

}  // namespace

const char* ProtocolName(Protocol p) {
  for (const auto& row : kProtocols)
    if (row.protocol == p) return row.name;
  return "?";
}

// The match is exact, case included. `p` is left untouched when no row fits.
bool ProtocolByName(std::string_view name, Protocol& p) {
  for (const auto& row : kProtocols) {
    if (name == row.name) {
      p = row.protocol;
      return true;
    }
  }
  return false;
}

const char* StatusName(Status s) {
  // With no default case, a compiler that checks switches over enums can point out a status
  // without a name.
  switch (s) {
    case Status::Success:
      return "success";
    case Status::Cancelled:
      return "cancelled";
    case Status::FarCancelled:
      return "far-end-cancelled";
    case Status::NoStart:
      return "no-start";
    case Status::Retries:
      return "retries-exhausted";
    case Status::OutOfStep:
      return "out-of-step";
    case Status::PortLost:
      return "port-lost";
    case Status::Refused:
      return "refused";
    case Status::PastSize:
      return "past-size";
    case Status::WriteFailed:
      return "write-failed";
  }
  return "?";
}

// The start byte follows from the length of `data`, so callers pad it to exactly 128 or 1024 bytes
// first. Block 1 with 128 bytes and CRC is SOH, 01, FE, the data and two check bytes: 133 bytes in
// all.
std::string BlockFrame(unsigned char seq, std::string_view data, bool crc) {
  std::string f;
  f.reserve(data.size() + 5);
  f += static_cast<char>(data.size() == kLargeBlock ? kStx : kSoh);
  f += static_cast<char>(seq);
  f += static_cast<char>(0xFF - seq);
  f += data;
  if (crc) {
    const std::uint16_t c = Crc16(data);
    f += static_cast<char>(c >> 8);
    f += static_cast<char>(c & 0xFF);
  } else {
    f += static_cast<char>(Checksum(data));
  }
  return f;
}

// CRC-16 with polynomial 0x1021, starting from 0 and taking the high bit first. For the single
// byte 01 the register holds 0x0100, seven shifts make it 0x8000, and the eighth pushes the bit
// out and leaves 0x1021.
std::uint16_t Crc16(std::string_view data) {
  std::uint16_t crc = 0;
  for (unsigned char b : data) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The sum modulo 256: FF and 02 add up to 0x101, which gives 01.
unsigned char Checksum(std::string_view data) {
  unsigned sum = 0;
  for (unsigned char b : data) sum += b;
  return static_cast<unsigned char>(sum);
}

// A file "a.txt" of 5 bytes with mtime 8 gives "a.txt", a NUL and "5 10": the size is decimal, the
// time octal. A null `file` gives no bytes, which the padding turns into the block that closes a
// batch.
std::string EncodeBlockZero(const OutgoingFile* file) {
  if (!file) return {};
  std::string data = file->name;
  data += '\0';
  data += std::to_string(file->bytes.size());
  if (file->mtime > 0) {
    // Just enough for the longest 64-bit value: a space, 22 octal digits and the NUL.
    char octal[24];
    std::snprintf(octal, sizeof octal, " %llo", static_cast<unsigned long long>(file->mtime));
    data += octal;
  }
  return data;
}

// Fails only when no NUL ends the name. An empty name is a valid result, by which Receiver::Run
// knows the end of the batch.
bool DecodeBlockZero(std::string_view data, BlockZero& out) {
  const auto nul = data.find('\0');
  if (nul == std::string_view::npos) return false;
  out = BlockZero{};
  out.name.assign(data.substr(0, nul));
  std::string_view rest = data.substr(nul + 1);
  // The fields end at the next NUL, or with the block if there is none.
  rest = rest.substr(0, rest.find('\0'));
  const char* p = rest.data();
  const char* end = p + rest.size();
  std::int64_t size = 0;
  // "5 10" gives size 5, and after the space 10 in octal is mtime 8. Without a readable size the
  // time is not looked for, and both keep their "not announced" values. Fields after the time are
  // ignored.
  if (auto r = std::from_chars(p, end, size); r.ec == std::errc() && size >= 0) {
    out.size = size;
    p = r.ptr;
    while (p < end && *p == ' ') ++p;
    std::int64_t mtime = 0;
    if (auto m = std::from_chars(p, end, mtime, 8); m.ec == std::errc()) out.mtime = mtime;
  }
  return true;
}

Result Send(Endpoint& end, Protocol protocol, const std::vector<OutgoingFile>& files) {
  return Sender(end, protocol).Run(files);
}

// Line, check and totals are made new for each run, so nothing carries over from one call to the
// next but what `end` and `sink` hold.
Result Receive(Endpoint& end, Protocol protocol, Sink& sink) {
  return Receiver(end, protocol, sink).Run();
}

}  // namespace xfer
