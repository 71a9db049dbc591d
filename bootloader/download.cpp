#include "bootloader/download.h"

#include <array>

#include "system/clock.h"

namespace boot {

int ProgressAfter(std::int32_t sent, std::int32_t length) {
  const float fraction = static_cast<float>(sent) / static_cast<float>(length);
  return 1 + static_cast<int>(1000.0f * fraction);
}

namespace {

Outcome OutcomeOf(ImageRefusal refusal) {
  switch (refusal) {
    case ImageRefusal::TooLarge:
      return Outcome::FileTooLarge;
    case ImageRefusal::Malformed:
    case ImageRefusal::Elf:
      return Outcome::ImageRefused;
    default:
      return Outcome::FileNotOpened;
  }
}

class Run {
 public:
  Run(DownloadJob& job, DownloadHost& host)
      : job_(job), host_(host), answer_(job.answer ? *job.answer : ownAnswer_) {}

  Outcome Go() {
    const ImageLoad& image = job_.image;
    if (!image.Admitted()) {
      host_.AppendLog(image.RefusalLine());
      host_.ShowLog();
      return OutcomeOf(image.refusal);
    }
    // A stop asked for before the first byte leaves the board as it was.
    if (host_.StopRequested()) {
      host_.AppendLog(kInterrupted);
      host_.ShowLog();
      return Outcome::Interrupted;
    }
    if (!image.logNote.empty()) host_.AppendLog(image.logNote);
    if (ack_) host_.AppendLog(kAckPaceNote);

    host_.StopReceiveTimer();
    SendAndShow(kJumpToIap);
    if (!lost_) {
      host_.Sleep(kEnterBootloaderPauseMs);
      if (Read() < 0) CheckLost();  // whatever the application said on its way out: dropped
    }
    if (host_.StopRequested()) return End(kInterrupted, Outcome::Interrupted);

    if (!lost_) SendAndShow(kStartDownload);
    host_.ShowWaiting(true);
    const bool answered = ack_ ? AwaitWholeAnswer() : AwaitAnswer() == kAnswerBytes;
    host_.ShowWaiting(false);
    host_.AppendLog(kAnswerPrefix);
    host_.AppendLog(std::string_view(answer_).substr(0, answer_.find('\0')));
    if (stopped_) return End(kInterrupted, Outcome::Interrupted);
    if (!answered) {
      if (lost_) return End(kAnswerRejected, Outcome::PortLost);
      return End(kAnswerRejected, answer_.empty() ? Outcome::NoAnswer : Outcome::AnswerRejected);
    }
    host_.AppendLog(kAnswerAccepted);
    host_.ShowLog();

    const std::string_view bytes = image.bytes;
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t sent = 0;
    packet_.fill(0);
    host_.SetProgress({1, 0, length});

    while (length - sent >= kPacketDataBytes) {
      packet_[0] = kFullPacketLength;
      bytes.copy(reinterpret_cast<char*>(packet_.data()) + 1, kPacketDataBytes,
                 static_cast<std::size_t>(sent));
      sent += kPacketDataBytes;
      if (!Exchange(1 + kPacketDataBytes, kFullPacketPauseMs, kFullPacketReplyBytes))
        return Fail(kFullPacketFailed, Outcome::FullPacketFailed);
      host_.SetProgress({ProgressAfter(sent, length), sent, length});
      // The packet in flight has been answered; nothing more goes out.
      if (host_.StopRequested()) return End(kInterrupted, Outcome::Interrupted);
    }

    const std::int32_t rest = length - sent;
    if (rest > 0) {
      packet_[0] = static_cast<unsigned char>(rest);
      bytes.copy(reinterpret_cast<char*>(packet_.data()) + 1, static_cast<std::size_t>(rest),
                 static_cast<std::size_t>(sent));
      if (!Exchange(1 + rest, kShortPacketPauseMs, kShortPacketReplyBytes))
        return Fail(kShortPacketFailed, Outcome::ShortPacketFailed);
      host_.AppendLog(kDownloadOver);  // the log's own word; never sent to the board
    } else {
      if (!WriteAndAwait(kEndMarker, kEndMarkerPauseMs, kEndMarkerReplyBytes))
        return Fail(kEndMarkerFailed, Outcome::EndMarkerFailed);
    }
    host_.AppendLog(kDownloadSucceeded);

    host_.SetProgress({0, length, length});
    host_.ShowLog();
    host_.Sleep(kJumpPauseMs);
    SendAndShow(kJumpToApp);
    host_.StartReceiveTimer();
    return Outcome::Success;
  }

 private:
  void SendAndShow(const Command& command) {
    const SentCommand sent = SendCommand(job_.link, command);
    host_.AppendLog(sent.logLine);
    host_.ShowLog();
    if (sent.written < 0) CheckLost();
  }

  int Read() { return job_.link.Read(reply_.data(), kReplyBufferBytes); }

  // Asked only when something went wrong: a prompt run probes nothing.
  bool CheckLost() {
    if (!lost_ && job_.link.Lost()) lost_ = true;
    return lost_;
  }

  // Polls until 26 bytes have been collected or the deadline has passed, and returns
  // the count of the last read: the answer is judged by that count alone. A lost port or
  // a request to stop ends the wait at once.
  int AwaitAnswer() {
    const std::uint32_t start = host_.TickCount();
    answer_.clear();
    if (lost_) return -1;
    int count;
    for (;;) {
      host_.Sleep(kAnswerPollMs);
      count = Read();
      if (count > 0) answer_.append(reply_.data(), static_cast<std::size_t>(count));
      if (count < 0 && CheckLost()) break;
      if (host_.StopRequested()) {
        stopped_ = true;
        break;
      }
      if (AnswerDeadlinePassed(start, host_.TickCount())) break;
      if (answer_.size() == static_cast<std::size_t>(kAnswerBytes)) break;
    }
    return count;
  }

  // Ack pace: the answer is taken as soon as 26 bytes have come, whatever the reads that
  // brought them; more than 26 is refused at once. The deadline is the fixed pace's.
  bool AwaitWholeAnswer() {
    const std::uint32_t start = host_.TickCount();
    answer_.clear();
    if (lost_) return false;
    for (;;) {
      const int count = Read();
      if (count > 0) answer_.append(reply_.data(), static_cast<std::size_t>(count));
      if (count < 0 && CheckLost()) return false;
      if (answer_.size() >= static_cast<std::size_t>(kAnswerBytes))
        return answer_.size() == static_cast<std::size_t>(kAnswerBytes);
      if (host_.StopRequested()) {
        stopped_ = true;
        return false;
      }
      const std::uint32_t waited = sys::TicksSince(start, host_.TickCount());
      if (waited >= kAnswerDeadlineMs) return false;
      if (!WaitForBytes(kAnswerDeadlineMs - waited)) return false;
    }
  }

  // Waits for bytes at most `ms`, in slices short enough for a request to stop to be heard
  // between packets. False only when the port has gone.
  bool WaitForBytes(std::uint32_t ms) {
    const int waited =
        job_.link.WaitInput(static_cast<int>(ms < kAckWaitSliceMs ? ms : kAckWaitSliceMs));
    if (waited < 0) {
      CheckLost();
      return !lost_;
    }
    return true;
  }

  // Ack pace: the reply is taken as soon as `replyBytes` have come; one still short at the
  // deadline or too long fails, as at the fixed pace.
  bool AwaitReply(int replyBytes) {
    const std::uint32_t start = host_.TickCount();
    const std::uint32_t deadline = job_.pace.replyTimeoutMs;
    int count = 0;
    for (;;) {
      const int more = Read();
      if (more < 0) {
        CheckLost();
        return false;
      }
      count += more;
      if (count >= replyBytes) break;
      const std::uint32_t waited = sys::TicksSince(start, host_.TickCount());
      if (waited >= deadline || !WaitForBytes(deadline - waited)) {
        CheckLost();
        return false;
      }
    }
    if (count != replyBytes) return false;
    if (job_.pace.minGapMs > 0) host_.Sleep(job_.pace.minGapMs);
    return true;
  }

  bool Exchange(int packetBytes, std::uint32_t pauseMs, int replyBytes) {
    return WriteAndAwait(std::string_view(reinterpret_cast<const char*>(packet_.data()),
                                          static_cast<std::size_t>(packetBytes)),
                         pauseMs, replyBytes);
  }

  // Writes, pauses, and takes the reply: exactly `replyBytes`, or the run fails. A reply
  // still short after the pause has the grace to complete; one too long fails at once.
  bool WriteAndAwait(std::string_view bytes, std::uint32_t pauseMs, int replyBytes) {
    if (job_.link.Write(bytes) < 0 && CheckLost()) return false;
    if (ack_) return AwaitReply(replyBytes);
    host_.Sleep(pauseMs);
    int count = Read();
    if (count == replyBytes) return true;
    if (count > replyBytes) return false;
    if (count < 0) {
      CheckLost();
      return false;
    }
    const std::uint32_t start = host_.TickCount();
    while (sys::TicksSince(start, host_.TickCount()) < kLateReplyGraceMs) {
      host_.Sleep(kLateReplyPollMs);
      const int more = Read();
      if (more < 0) {
        CheckLost();
        return false;
      }
      count += more;
      if (count >= replyBytes) return count == replyBytes;
    }
    CheckLost();
    return false;
  }

  Outcome End(std::string_view line, Outcome outcome) {
    host_.AppendLog(line);
    if (outcome == Outcome::PortLost) host_.AppendLog(kPortLost);
    host_.ShowLog();
    host_.StartReceiveTimer();
    return outcome;
  }

  Outcome Fail(std::string_view line, Outcome outcome) {
    return End(line, lost_ ? Outcome::PortLost : outcome);
  }

  DownloadJob& job_;
  DownloadHost& host_;
  std::string ownAnswer_;
  std::string& answer_;
  const bool ack_ = job_.pace.pace == Pace::Ack;
  bool lost_ = false;
  bool stopped_ = false;
  std::array<char, kReplyBufferBytes> reply_{};
  std::array<unsigned char, 1 + kPacketDataBytes> packet_{};
};

}  // namespace

Outcome RunDownload(DownloadJob& job, DownloadHost& host) {
  // The pauses are the protocol's pace: on a system whose timer ticks coarsely, each would
  // otherwise end on the tick after it, a 50 ms pause about 62 ms.
  const sys::FineTimer fineTimer;
  return Run(job, host).Go();
}

}  // namespace boot
