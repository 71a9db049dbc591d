// The virtual board's rules, in one home: an application that talks now and then and a
// bootloader that takes an image by the download protocol (or, from a menu, by YMODEM or
// XMODEM), with faults on demand. The model knows no device: it runs over a BoardLine, which
// tarvo-board makes of a pseudo-terminal and a program makes of a port of its own
// (board/board_port.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace board {

class BlockReceiver;

// What the board's bootloader speaks: the text commands and acknowledged packets of the
// download, or a menu whose first key takes an image by YMODEM or by XMODEM.
enum class BootProtocol { Iap, Ymodem, Xmodem };

// What the board can be asked to do: tarvo-board's options (board_main.cpp) fill it, and a
// program that opens the board in-process passes it as it stands.
struct BoardOptions {
  std::string imageOut;          // where each received image is written; empty: nowhere
  std::string link;              // a symbolic link to the device, made at start (pseudo-terminal)
  int appLineIntervalMs = 1000;  // how often the application prints a line; 0: never
  bool startInBootloader = false;
  // What the bootloader speaks; a board with a menu always starts at it. A menu's transfer
  // brings at most flashSize bytes.
  BootProtocol protocol = BootProtocol::Iap;
  std::size_t flashSize = 16u << 20;
  bool keepHeard = false;  // every byte the host sends is kept, for heard(); a board left running
                           // for a day keeps nothing
  // Faults.
  bool noAnswer = false;       // "iap_down" goes unanswered
  bool splitAnswer = false;    // the 26-byte answer comes in two writes, 10 then 16
  int wrongReplyAtPacket = 0;  // packet k (from 1, end marker included) gets one byte too many
  int replyDelayMs = 0;        // before every reply of the bootloader
  int hangUpAtPacket = 0;      // the line is hung up when packet k arrives

  // A late reply: packet k's alone (k from 1, end marker included) waits
  // replyDelayAtPacketMs on top of replyDelayMs.
  int replyDelayAtPacket = 0;
  int replyDelayAtPacketMs = 0;
  bool hangUpBeforeAnswer = false;  // the line is hung up when "iap_down" arrives
  // A menu's transfer: block k (from 1, block 0 counted) is refused once as a bad one; the
  // board cancels (CAN CAN) when block k arrives.
  int nakAtBlock = 0;
  int cancelAtBlock = 0;

  // The line: with a baud rate, each byte takes 10 bit times (8N1) on its way, both ways,
  // so that a pseudo-terminal shows the timing of a real line; 0 moves bytes at once. With
  // replyDelayMs as the board's latency this makes the line emulator of the benchmarks.
  int baud = 0;

  // What the application prints after the jump in place of its own line naming the image it
  // received (a board that names another CRC); empty: nothing at all.
  std::optional<std::string> banner;
};

// What the board's application says, in one place: the line it prints now and then, and its
// banner once started, which names the image it was given.
std::string AppRunningLine(int line);
std::string AppImageLine(std::string_view image, int line);
std::string AppBanner(std::string_view image);

// The menu of a bootloader that takes its image by YMODEM or XMODEM, and its keys.
std::string BootMenu(BootProtocol protocol);
inline constexpr char kMenuDownloadKey = '1';
inline constexpr char kMenuRunKey = '2';

// A bootloader that hears nothing for this long in the middle of an image gives it up
// and listens for commands again.
inline constexpr int kReceiveTimeoutMs = 1000;

enum class BoardMode { Application, Bootloader, Receiving };

// The board's end of a serial line.
class BoardLine {
 public:
  virtual ~BoardLine() = default;
  // Called first on the board's own thread, with the flag that ends its run: a line that
  // waits (a full buffer) gives up once it turns true.
  virtual void OnBoardThread(const std::atomic<bool>& /*stop*/) {}
  // Waits at most `timeoutMs` for the host's bytes: their count, or 0 when none came.
  virtual int Receive(char* buffer, int size, int timeoutMs) = 0;
  // Every byte, in order, to the host.
  virtual void Send(std::string_view bytes) = 0;
  // Hangs the line up: the host then finds its port lost.
  virtual void HangUp() = 0;
};

class BoardModel {
 public:
  BoardModel(BoardOptions options, BoardLine& line);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  // Runs the board on a thread of its own until Stop.
  void Start();
  void Stop();
  // Runs the board on the calling thread until `stop` turns true or the line is hung up.
  void Run(const std::atomic<bool>& stop);

  // What has happened so far.
  std::string lastImage() const;  // the last image received whole
  int packetsReceived() const { return packets_; }
  std::vector<std::string> commands() const;
  std::string heard() const;  // every byte the host sent, in order (with keepHeard)

  // The answer to "iap_down", and the replies to the packets: their lengths matter.
  static constexpr std::string_view kAnswer = "IAP ready, send packets.\r\n";
  static constexpr std::string_view kPacketAck = "\x06";
  static constexpr std::string_view kShortPacketReply = "image received\r\n";
  static constexpr std::string_view kEndMarkerReply = "OK\r\n";

 private:
  void Feed(const char* data, std::size_t size);
  void OnLine(const std::string& line);
  void OnPacket(const std::string& data);
  void Reply(std::string_view bytes, int packet = 0);
  // On an emulated line, the bytes go no sooner than `notBeforeNs` (the steady clock's).
  void Write(std::string_view bytes, std::int64_t notBeforeNs = 0);
  void HangUp();
  void Finish();
  // The image is the board's: kept for lastImage() and written out.
  void Store(const std::string& image);
  // The bootloader starts the application.
  void Jump();
  // A key at the menu, and what a transfer from it says and ends with.
  void OnMenuKey(char c);
  void Answer(const std::string& bytes);
  void AfterTransfer();
  void Tick();
  // Takes bytes the host sent; on an emulated line, notes when the line will have carried
  // them.
  void Carry(const char* data, std::size_t size);
  std::int64_t ByteNs() const;
  // When the board has heard what it answers now (the steady clock's ns).
  std::int64_t HeardNs() const;

  BoardOptions options_;
  BoardLine& line_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<BoardMode> mode_{BoardMode::Application};
  std::atomic<int> packets_{0};
  std::atomic<bool> started_{false}, hungUp_{false};
  mutable std::mutex mutex_;
  std::string text_, packet_, image_, lastImage_, heard_;
  std::vector<std::string> commands_;
  std::unique_ptr<BlockReceiver> receiver_;
  int packetLength_ = -1;
  int packetNumber_ = 0;
  std::int64_t nextLineMs_ = 0;
  std::int64_t lastByteMs_ = 0;
  std::int64_t drainUntilMs_ = 0;
  int appLines_ = 0;
  std::int64_t inboundFreeNs_ = 0, outboundFreeNs_ = 0, heardNs_ = 0;
};

}  // namespace board
