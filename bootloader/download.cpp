#include "bootloader/download.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "system/file_io.h"

namespace boot {

int ProgressAfter(std::int32_t sent, std::int32_t length) {
  const float fraction = static_cast<float>(sent) / static_cast<float>(length);
  return 1 + static_cast<int>(1000.0f * fraction);
}

namespace {

class Run {
 public:
  Run(DownloadJob& job, DownloadHost& host)
      : job_(job), host_(host), answer_(job.answer ? *job.answer : ownAnswer_) {}

  Outcome Go() {
    // Refused before a byte goes to the board: its length would not fit the count.
    if (AdmitImage(job_.imagePath) == Admission::TooLarge) {
      host_.AppendLog(kFileTooLarge);
      host_.ShowLog();
      return Outcome::FileTooLarge;
    }

    host_.StopReceiveTimer();
    SendAndShow(kJumpToIap);
    host_.Sleep(kEnterBootloaderPauseMs);
    Read();  // whatever the application said on its way out: dropped

    SendAndShow(kStartDownload);
    const int lastCount = AwaitAnswer();
    host_.AppendLog(kAnswerPrefix);
    host_.AppendLog(std::string_view(answer_).substr(0, answer_.find('\0')));
    if (lastCount != kAnswerBytes) return EndBeforeFile(kAnswerRejected, Outcome::AnswerRejected);
    host_.AppendLog(kAnswerAccepted);
    host_.ShowLog();

    packet_.fill(0);
    std::int32_t sent = 0;
    if (file_.OpenRead(job_.imagePath) != 0)
      return EndBeforeFile(kFileNotOpened, Outcome::FileNotOpened);
    std::int64_t size = 0;
    file_.Size(size);
    const auto length = static_cast<std::int32_t>(size);
    file_.SeekToStart();
    host_.SetProgress({1, 0, length});

    while (length - sent >= kPacketDataBytes) {
      if (!ReadImage(kPacketDataBytes)) return End(kFileReadFailed, Outcome::FileReadFailed);
      packet_[0] = kFullPacketLength;
      sent += kPacketDataBytes;
      if (Exchange(1 + kPacketDataBytes, kFullPacketPauseMs) != kFullPacketReplyBytes)
        return End(kFullPacketFailed, Outcome::FullPacketFailed);
      host_.SetProgress({ProgressAfter(sent, length), sent, length});
    }

    const std::int32_t rest = length - sent;
    if (rest > 0) {
      if (!ReadImage(rest)) return End(kFileReadFailed, Outcome::FileReadFailed);
      packet_[0] = static_cast<unsigned char>(rest);
      if (Exchange(1 + rest, kShortPacketPauseMs) != kShortPacketReplyBytes)
        return End(kShortPacketFailed, Outcome::ShortPacketFailed);
      host_.AppendLog(kDownloadOver);  // the log's own word; never sent to the board
    } else {
      if (WriteAndRead(kEndMarker, kEndMarkerPauseMs) != kEndMarkerReplyBytes)
        return End(kEndMarkerFailed, Outcome::EndMarkerFailed);
    }
    host_.AppendLog(kDownloadSucceeded);

    host_.SetProgress({0, length, length});
    host_.ShowLog();
    host_.Sleep(kJumpPauseMs);
    SendAndShow(kJumpToApp);
    file_.Close();
    host_.StartReceiveTimer();
    return Outcome::Success;
  }

 private:
  void SendAndShow(const Command& command) {
    host_.AppendLog(SendCommand(job_.link, command));
    host_.ShowLog();
  }

  int Read() { return job_.link.Read(reply_.data(), kReplyBufferBytes); }

  // Polls until 26 bytes have been collected or the deadline has passed, and returns
  // the count of the last read: the answer is judged by that count alone.
  int AwaitAnswer() {
    const std::uint32_t start = host_.TickCount();
    answer_.clear();
    int count;
    for (;;) {
      host_.Sleep(kAnswerPollMs);
      count = Read();
      if (count > 0) answer_.append(reply_.data(), static_cast<std::size_t>(count));
      if (AnswerDeadlinePassed(start, host_.TickCount())) break;
      if (answer_.size() == static_cast<std::size_t>(kAnswerBytes)) break;
    }
    return count;
  }

  // Fills the packet's data bytes from the image. A short read ends the run: a packet
  // never carries bytes left over from the one before.
  bool ReadImage(std::int32_t count) {
    std::size_t got = 0;
    const int error = file_.ReadFull(packet_.data() + 1, static_cast<std::size_t>(count), got);
    return error == 0 && got == static_cast<std::size_t>(count);
  }

  int Exchange(int packetBytes, std::uint32_t pauseMs) {
    return WriteAndRead(std::string_view(reinterpret_cast<const char*>(packet_.data()),
                                         static_cast<std::size_t>(packetBytes)),
                        pauseMs);
  }

  int WriteAndRead(std::string_view bytes, std::uint32_t pauseMs) {
    job_.link.Write(bytes);
    host_.Sleep(pauseMs);
    return Read();
  }

  Outcome EndBeforeFile(std::string_view line, Outcome outcome) {
    host_.AppendLog(line);
    host_.ShowLog();
    host_.StartReceiveTimer();
    return outcome;
  }

  Outcome End(std::string_view line, Outcome outcome) {
    host_.AppendLog(line);
    host_.ShowLog();
    file_.Close();
    host_.StartReceiveTimer();
    return outcome;
  }

  DownloadJob& job_;
  DownloadHost& host_;
  std::string ownAnswer_;
  std::string& answer_;
  std::array<char, kReplyBufferBytes> reply_{};
  std::array<unsigned char, 1 + kPacketDataBytes> packet_{};
  sys::File file_;
};

}  // namespace

Outcome RunDownload(DownloadJob& job, DownloadHost& host) {
  return Run(job, host).Go();
}

}  // namespace boot
