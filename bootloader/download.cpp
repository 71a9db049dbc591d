#include "bootloader/download.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "framework/file_io.h"

namespace boot {

int ProgressAfter(std::int32_t sent, std::int32_t length) {
  const float fraction = static_cast<float>(sent) / static_cast<float>(length);
  return 1 + static_cast<int>(1000.0f * fraction);
}

namespace {

class Run {
 public:
  Run(DownloadJob& job, DownloadHost& host) : job_(job), host_(host) {}

  Outcome Go() {
    // Refused before a byte goes to the board: its length would not fit the count.
    std::error_code ec;
    const auto size = std::filesystem::file_size(job_.imagePath, ec);
    if (!ec && size > static_cast<std::uintmax_t>(kMaxImageBytes)) {
      host_.Append(kFileTooLarge);
      host_.ShowPrompt();
      return Outcome::FileTooLarge;
    }

    host_.StopReceiveTimer();
    host_.SendCommand(kJumpToIap);
    host_.Sleep(kEnterBootloaderPauseMs);
    Read();  // whatever the application said on its way out: dropped

    host_.SendCommand(kStartDownload);
    const int lastCount = AwaitAnswer();
    host_.Append(kAnswerPrefix);
    host_.Append(std::string_view(job_.response).substr(0, job_.response.find('\0')));
    if (lastCount != kAnswerBytes) return EndBeforeFile(kAnswerRejected, Outcome::AnswerRejected);
    host_.Append(kAnswerAccepted);
    host_.ShowPrompt();

    packet_.fill(0);
    std::int32_t sent = 0;
    if (file_.OpenRead(job_.imagePath) != 0)
      return EndBeforeFile(kFileNotOpened, Outcome::FileNotOpened);
    const auto length = static_cast<std::int32_t>(file_.Size());
    file_.SeekToStart();
    host_.SetProgress(1);

    while (length - sent >= kPacketDataBytes) {
      if (!ReadImage(kPacketDataBytes)) return End(kFileReadFailed, Outcome::FileReadFailed);
      packet_[0] = kFullPacketLength;
      sent += kPacketDataBytes;
      if (Exchange(1 + kPacketDataBytes, kFullPacketPauseMs) != kFullPacketReplyBytes)
        return End(kFullPacketFailed, Outcome::FullPacketFailed);
      host_.SetProgress(ProgressAfter(sent, length));
    }

    const std::int32_t rest = length - sent;
    if (rest > 0) {
      if (!ReadImage(rest)) return End(kFileReadFailed, Outcome::FileReadFailed);
      packet_[0] = static_cast<unsigned char>(rest);
      if (Exchange(1 + rest, kShortPacketPauseMs) != kShortPacketReplyBytes)
        return End(kShortPacketFailed, Outcome::ShortPacketFailed);
      host_.Append(kDownloadOver);  // the log's own word; never sent to the board
    } else {
      job_.scratch.assign(kEndMarker);
      if (WriteScratchAndRead(kEndMarkerPauseMs) != kEndMarkerReplyBytes)
        return End(kEndMarkerFailed, Outcome::EndMarkerFailed);
    }
    host_.Append(kDownloadSucceeded);

    host_.SetProgress(0);
    host_.ShowPrompt();
    host_.Sleep(kJumpPauseMs);
    host_.SendCommand(kJumpToApp);
    file_.Close();
    host_.StartReceiveTimer();
    return Outcome::Success;
  }

 private:
  int Read() { return job_.serial.SerialRead(job_.port, reply_.data(), kReplyBufferBytes); }

  // Polls until 26 bytes have been collected or the deadline has passed, and returns
  // the count of the last read: the answer is judged by that count alone.
  int AwaitAnswer() {
    const std::uint32_t start = host_.TickCount();
    job_.response.clear();
    int count;
    for (;;) {
      host_.Sleep(kAnswerPollMs);
      count = Read();
      if (count > 0) job_.response.append(reply_.data(), static_cast<std::size_t>(count));
      if (AnswerDeadlinePassed(start, host_.TickCount())) break;
      if (job_.response.size() == static_cast<std::size_t>(kAnswerBytes)) break;
    }
    return count;
  }

  // Fills the packet's data bytes from the image. A short read ends the run: a packet
  // never carries bytes left over from the one before.
  bool ReadImage(std::int32_t count) {
    return file_.ReadFull(packet_.data() + 1, static_cast<std::size_t>(count)) == count;
  }

  int Exchange(int packetBytes, std::uint32_t pauseMs) {
    job_.scratch.assign(reinterpret_cast<const char*>(packet_.data()),
                        static_cast<std::size_t>(packetBytes));
    return WriteScratchAndRead(pauseMs);
  }

  int WriteScratchAndRead(std::uint32_t pauseMs) {
    job_.serial.SerialWrite(job_.port, job_.scratch.data(), static_cast<int>(job_.scratch.size()));
    host_.Sleep(pauseMs);
    return Read();
  }

  Outcome EndBeforeFile(std::string_view line, Outcome outcome) {
    host_.Append(line);
    host_.ShowPrompt();
    host_.StartReceiveTimer();
    return outcome;
  }

  Outcome End(std::string_view line, Outcome outcome) {
    host_.Append(line);
    host_.ShowPrompt();
    file_.Close();
    host_.StartReceiveTimer();
    return outcome;
  }

  DownloadJob& job_;
  DownloadHost& host_;
  std::array<char, kReplyBufferBytes> reply_{};
  std::array<unsigned char, 1 + kPacketDataBytes> packet_{};
  fw::File file_;
};

}  // namespace

Outcome RunDownload(DownloadJob& job, DownloadHost& host) {
  return Run(job, host).Go();
}

}  // namespace boot
