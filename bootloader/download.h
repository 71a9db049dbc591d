// The firmware download: the bootloader protocol from "iap" to "iap_jump_app", exact on
// the wire byte for byte and pause for pause. The window and the command line run this
// same unit; each gives it a port link, and a host for the log, the progress, the receive
// timer and the clock. The unit knows no window.
// Errors: a run ends with an Outcome; every failure also leaves its line in the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bootloader/commands.h"
#include "bootloader/image.h"
#include "serial/port.h"

namespace boot {

// Pauses, in milliseconds.
inline constexpr std::uint32_t kEnterBootloaderPauseMs = 200;  // after "iap", then drop
inline constexpr std::uint32_t kAnswerPollMs = 50;             // between polls for the answer
inline constexpr std::uint32_t kAnswerDeadlineMs = 10000;      // the wait's deadline
inline constexpr std::uint32_t kFullPacketPauseMs = 50;
inline constexpr std::uint32_t kShortPacketPauseMs = 100;
inline constexpr std::uint32_t kEndMarkerPauseMs = 50;
inline constexpr std::uint32_t kJumpPauseMs = 100;  // success line shown -> "iap_jump_app"
// A reply still short when its pause ends is polled for, this often, until it is whole or
// the grace has passed: a board a little late (a loaded machine, an adapter's latency) is
// no failure, and a prompt board sees exactly the pauses above.
inline constexpr std::uint32_t kLateReplyPollMs = 5;
inline constexpr std::uint32_t kLateReplyGraceMs = 1000;

// The pace of a run. Fixed is the protocol's own: a fixed pause after every packet, then
// one read. Ack sends the next packet as soon as the reply's bytes are in, for boards whose
// bootloader replies once it has stored the packet; the pauses become deadlines.
enum class Pace { Fixed, Ack };

inline constexpr std::uint32_t kAckReplyTimeoutMs = 1000;
// How long one wait of an ack-paced run lasts at most before it asks whether to stop.
inline constexpr std::uint32_t kAckWaitSliceMs = 50;

struct PaceSettings {
  Pace pace = Pace::Fixed;
  // Ack pace only: a reply still short after this long fails the run.
  std::uint32_t replyTimeoutMs = kAckReplyTimeoutMs;
  // Ack pace only: a pause after each reply before the next packet, for a bootloader that
  // replies before it is ready for more.
  std::uint32_t minGapMs = 0;
};

// Reply byte counts; the bytes themselves are never compared.
inline constexpr int kAnswerBytes = 26;
inline constexpr int kFullPacketReplyBytes = 1;
inline constexpr int kShortPacketReplyBytes = 16;
inline constexpr int kEndMarkerReplyBytes = 4;

inline constexpr int kPacketDataBytes = 128;
inline constexpr unsigned char kFullPacketLength = 0x80;
inline constexpr int kReplyBufferBytes = 1024;
inline constexpr std::string_view kEndMarker{"\x08iap_over", 9};

// Log lines.
inline constexpr std::string_view kAnswerPrefix = "得到的串口信息为: ";
inline constexpr std::string_view kAnswerRejected = "\r\n返回数据错误,退出下载模式\r\n";
inline constexpr std::string_view kAnswerAccepted = "已得到正确响应信息,开始下载数据\r\n";
inline constexpr std::string_view kDownloadOver = "download over\r\n";
inline constexpr std::string_view kDownloadSucceeded = "下载成功完成\r\n";
inline constexpr std::string_view kFullPacketFailed = "1返回信息错误,请手动排查,退出下载\r\n";
inline constexpr std::string_view kShortPacketFailed = "2返回信息错误,请手动排查,退出下载\r\n";
inline constexpr std::string_view kEndMarkerFailed = "3返回信息错误,请手动排查,退出下载\r\n";
// Added after a failure line when the serial layer says the port is gone.
inline constexpr std::string_view kPortLost = "串口丢失,下载已停止\r\n";
// Said before "iap" when a run goes at ack pace; a run at the fixed pace says nothing.
inline constexpr std::string_view kAckPaceNote = "快速下载: 收到应答即发送下一包\r\n";
// A run stopped at the user's request, after the packet in flight.
inline constexpr std::string_view kInterrupted = "\r\n下载已被中断,退出下载\r\n";

enum class Outcome {
  Success,
  AnswerRejected,  // an answer to "iap_down" of the wrong length
  NoAnswer,        // nothing at all came back to "iap_down"
  FileNotOpened,   // the image would not open or read, or is no regular file: nothing sent
  FileTooLarge,    // nothing sent
  ImageRefused,    // an ELF file, or a HEX or S-record file with a bad record: nothing sent
  FullPacketFailed,
  ShortPacketFailed,
  EndMarkerFailed,
  PortLost,     // the port went away during the run
  Interrupted,  // the host asked the run to stop
};

// The progress position after an acknowledged full packet: 1 + floor(1000 * fraction),
// the fraction held in single precision. A whole image of full packets gives 1001.
int ProgressAfter(std::int32_t sent, std::int32_t length);

// The wait's deadline: more than 10,000 ms since `start`, taken as an unsigned 32-bit
// difference so that a wrap of the tick count does no harm.
inline bool AnswerDeadlinePassed(std::uint32_t start, std::uint32_t now) {
  return static_cast<std::uint32_t>(now - start) > kAnswerDeadlineMs;
}

// Where a run stands: the bar's position (0 to 1001, 0 again at the end), and how many of
// the image's bytes the board has acknowledged.
struct Progress {
  int position;
  std::int64_t acknowledged;
  std::int64_t total;
};

// What the unit needs from the program it runs in.
class DownloadHost {
 public:
  virtual ~DownloadHost() = default;
  virtual void AppendLog(std::string_view text) = 0;
  // Shows the log as it stands (the window's prompt box; standard output for the CLI).
  virtual void ShowLog() = 0;
  virtual void SetProgress(const Progress& progress) = 0;
  // The wait for the answer to "iap_down" begins (true) and ends (false): up to ten seconds
  // in which nothing else moves.
  virtual void ShowWaiting(bool /*waiting*/) {}
  virtual void StopReceiveTimer() = 0;
  virtual void StartReceiveTimer() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  virtual std::uint32_t TickCount() = 0;
  // Asked after each packet and each poll; true ends the run with nothing more written.
  virtual bool StopRequested() { return false; }
};

struct DownloadJob {
  serial::PortLink& link;  // commands and packets alike go out through it
  const ImageLoad& image;  // admitted (or refused) before the run
  // Where the answer to "iap_down" is collected, for a caller that keeps it (the window's
  // response field); the run keeps its own otherwise.
  std::string* answer = nullptr;
  PaceSettings pace = {};
};

// Runs one download, from "iap" to "iap_jump_app" or to the first failure. The caller
// has checked that a file is chosen and the port is open. A refused image ends the run
// with its line before anything is written or the timer is touched. The system timer runs
// at its finest while the run lasts (sys::FineTimer), so that the host's pauses keep
// their length.
Outcome RunDownload(DownloadJob& job, DownloadHost& host);

}  // namespace boot
