// The virtual board's menu bootloaders: the block receiver on a clock of the test's own, and
// the board on its pseudo-terminal and inside the program, fed by lrzsz's senders.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/block_receiver.h"
#include "board/board_port.h"
#include "board/pty.h"
#include "board/virtual_board.h"
#include "run_process.h"
#include "support.h"
#include "system/crc32.h"
#include "wait_until.h"

namespace {

using board::BlockReceiver;

// A block as a sender makes it: its number, the complement, the data padded to the block's
// size (block 0 with zeros, a file's with SUB), and the CRC-16 or the checksum.
std::string MakeBlock(int number, std::string_view data, std::size_t size = 128, bool crc = true) {
  std::string block(1, size == 128 ? xfer::kSoh : xfer::kStx);
  block += static_cast<char>(number & 0xFF);
  block += static_cast<char>(255 - (number & 0xFF));
  std::string body(data);
  body.resize(size, number == 0 ? '\0' : xfer::kSub);
  block += body;
  if (crc) {
    const std::uint16_t c = xfer::Crc16(body);
    block += static_cast<char>(c >> 8);
    block += static_cast<char>(c & 0xFF);
  } else {
    unsigned sum = 0;
    for (unsigned char b : body) sum += b;
    block += static_cast<char>(sum & 0xFF);
  }
  return block;
}

std::string Header(std::string_view name, std::size_t size) {
  std::string data(name);
  data += '\0';
  data += std::to_string(size) + " 0";
  return MakeBlock(0, data);
}

// The receiver with its own clock, fed whole blocks.
struct Receiver {
  explicit Receiver(BlockReceiver::Protocol p, std::size_t capacity = 1 << 20) : r(p, capacity) {}
  std::string Start() { return r.Start(now); }
  std::string Send(std::string_view bytes) {
    std::string answer;
    for (char c : bytes) answer += r.Feed(c, now);
    return answer;
  }
  std::string Wait(int ms) {
    now += ms;
    return r.Tick(now);
  }
  BlockReceiver r;
  std::int64_t now = 1000;
};

const std::string kAck(1, xfer::kAck), kNak(1, xfer::kNak), kPoll(1, xfer::kCrcStart);
const std::string kEot(1, xfer::kEot);
const std::string kCancel(BlockReceiver::kCancel);

TEST(BlockReceiver, AYmodemFileIsCutToItsSizeAndTheEmptyBlockZeroEndsTheBatch) {
  Receiver y(BlockReceiver::Protocol::Ymodem);
  EXPECT_EQ(y.Start(), kPoll);
  const std::string image = ImageBytes(1500);
  EXPECT_EQ(y.Send(Header("fw.bin", image.size())), kAck + kPoll);
  EXPECT_EQ(y.Send(MakeBlock(1, image.substr(0, 1024), 1024)), kAck);
  EXPECT_EQ(y.Send(MakeBlock(2, image.substr(1024), 1024)), kAck);
  // The first EOT is refused, the sender's repeat taken; the next block 0 is asked for.
  EXPECT_EQ(y.Send(kEot), kNak);
  EXPECT_EQ(y.Send(kEot), kAck + kPoll);
  EXPECT_EQ(y.Send(MakeBlock(0, "")), kAck);
  EXPECT_EQ(y.r.state(), BlockReceiver::State::Done);
  EXPECT_EQ(y.r.name(), "fw.bin");
  EXPECT_EQ(y.r.image(), image);
}

TEST(BlockReceiver, RepeatsAreAcknowledgedAndDroppedAndABadCheckIsRefused) {
  Receiver y(BlockReceiver::Protocol::Ymodem);
  y.Start();
  const std::string image = ImageBytes(300);
  // Block 0 again: its ACK was lost.
  EXPECT_EQ(y.Send(Header("a", 300)), kAck + kPoll);
  EXPECT_EQ(y.Send(Header("a", 300)), kAck + kPoll);
  EXPECT_EQ(y.Send(MakeBlock(1, image.substr(0, 128))), kAck);
  EXPECT_EQ(y.Send(MakeBlock(1, image.substr(0, 128))), kAck);  // a repeat
  std::string flipped = MakeBlock(2, image.substr(128, 128));
  flipped[40] ^= 0x10;
  EXPECT_EQ(y.Send(flipped), kNak);
  std::string badNumber = MakeBlock(2, image.substr(128, 128));
  badNumber[2] ^= 1;
  EXPECT_EQ(y.Send(badNumber), kNak);
  EXPECT_EQ(y.Send(MakeBlock(2, image.substr(128, 128))), kAck);
  EXPECT_EQ(y.Send(MakeBlock(3, image.substr(256))), kAck);
  y.Send(kEot);
  y.Send(kEot);
  y.Send(MakeBlock(0, ""));
  ASSERT_EQ(y.r.state(), BlockReceiver::State::Done);
  EXPECT_EQ(y.r.image(), image);
}

struct EndRow {
  const char* name;
  std::size_t capacity;
  std::vector<std::string> sent;  // after the first poll
  BlockReceiver::State state;
  std::string lastAnswer;
  std::string reason;  // a part of it
};
void PrintTo(const EndRow& r, std::ostream* os) {
  *os << r.name;
}

class BlockReceiverEnds : public ::testing::TestWithParam<EndRow> {};

// Every way a transfer ends early ends it with its reason, and the receiver's own ends with
// CAN CAN.
TEST_P(BlockReceiverEnds, WithItsReason) {
  const EndRow& row = GetParam();
  Receiver y(BlockReceiver::Protocol::Ymodem, row.capacity);
  y.Start();
  std::string last;
  for (const std::string& s : row.sent) last = y.Send(s);
  EXPECT_EQ(y.r.state(), row.state);
  EXPECT_EQ(last, row.lastAnswer);
  EXPECT_NE(y.r.reason().find(row.reason), std::string::npos) << y.r.reason();
  EXPECT_TRUE(y.r.image().empty());
}

const std::string kBlock1 = MakeBlock(1, ImageBytes(128));

INSTANTIATE_TEST_SUITE_P(Rows, BlockReceiverEnds,
                         ::testing::Values(EndRow{"SenderCancels",
                                                  1 << 20,
                                                  {Header("a", 300), kBlock1, "\x18\x18"},
                                                  BlockReceiver::State::Cancelled,
                                                  "",
                                                  "cancelled by the sender"},
                                           EndRow{"TooLargeForTheFlash",
                                                  1000,
                                                  {Header("a", 1001)},
                                                  BlockReceiver::State::Failed,
                                                  kCancel,
                                                  "larger than the flash"},
                                           EndRow{"OutOfOrder",
                                                  1 << 20,
                                                  {Header("a", 300), MakeBlock(2, "x")},
                                                  BlockReceiver::State::Failed,
                                                  kCancel,
                                                  "out of order"},
                                           EndRow{"PastTheAnnouncedSize",
                                                  1 << 20,
                                                  {Header("a", 100), kBlock1, MakeBlock(2, "x")},
                                                  BlockReceiver::State::Failed,
                                                  kCancel,
                                                  "past the announced size"},
                                           EndRow{"ShortOfTheAnnouncedSize",
                                                  1 << 20,
                                                  {Header("a", 300), kBlock1, kEot, kEot},
                                                  BlockReceiver::State::Failed,
                                                  kCancel,
                                                  "short of its announced size"},
                                           EndRow{"NoBlockZero",
                                                  1 << 20,
                                                  {kBlock1},
                                                  BlockReceiver::State::Failed,
                                                  kCancel,
                                                  "no block 0"}),
                         RowName());

TEST(BlockReceiver, PollsEverySecondAndGivesUpAfterTenSilences) {
  Receiver y(BlockReceiver::Protocol::Ymodem);
  EXPECT_EQ(y.Start(), kPoll);
  EXPECT_EQ(y.Wait(BlockReceiver::kPollMs - 1), "");
  EXPECT_EQ(y.Wait(1), kPoll);
  y.Send(Header("a", 1000));
  y.Send(kBlock1);
  // A second of silence in the middle of a block drops what came of it and asks again.
  y.Send(MakeBlock(2, ImageBytes(128)).substr(0, 60));
  EXPECT_EQ(y.Wait(BlockReceiver::kSilenceMs), kNak);
  EXPECT_EQ(y.Send(MakeBlock(2, ImageBytes(128))), kAck);
  for (int i = 1; i < BlockReceiver::kTries; ++i)
    EXPECT_EQ(y.Wait(BlockReceiver::kSilenceMs), kNak);
  EXPECT_EQ(y.Wait(BlockReceiver::kSilenceMs), kCancel);
  EXPECT_EQ(y.r.state(), BlockReceiver::State::Failed);
}

TEST(BlockReceiver, XmodemFallsBackToTheChecksumAndKeepsThePadding) {
  Receiver x(BlockReceiver::Protocol::Xmodem);
  EXPECT_EQ(x.Start(), kPoll);
  for (int i = 1; i < BlockReceiver::kCrcPolls; ++i)
    EXPECT_EQ(x.Wait(BlockReceiver::kPollMs), kPoll);
  EXPECT_EQ(x.Wait(BlockReceiver::kPollMs), kNak);
  const std::string image = ImageBytes(200);
  EXPECT_EQ(x.Send(MakeBlock(1, image.substr(0, 128), 128, false)), kAck);
  EXPECT_EQ(x.Send(MakeBlock(2, image.substr(128), 128, false)), kAck);
  EXPECT_EQ(x.Send(kEot), kNak);
  EXPECT_EQ(x.Send(kEot), kAck);
  ASSERT_EQ(x.r.state(), BlockReceiver::State::Done);
  EXPECT_EQ(x.r.image(), image + std::string(56, xfer::kSub));
}

// lrzsz's senders, on the device end of a pseudo-terminal: stdin and stdout both the device.
ProcessResult RunSender(const std::string& device, std::vector<std::string> sender) {
  std::vector<std::string> args = {"/bin/sh", "-c", "p=$1; shift; exec \"$@\" <\"$p\" >\"$p\"",
                                   "sh", device};
  args.insert(args.end(), sender.begin(), sender.end());
  return RunProcess(args, nullptr, 120000);
}

// The device end, held by the test for the keys and for what the board says afterwards.
class Device {
 public:
  explicit Device(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Type(std::string_view keys) { (void)!::write(fd_, keys.data(), keys.size()); }
  // Reads until `text` has come; false at the deadline.
  bool WaitFor(const std::string& text) {
    return WaitUntil(
        [&] {
          char buffer[4096];
          pollfd p{fd_, POLLIN, 0};
          while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            heard_.append(buffer, static_cast<std::size_t>(n));
          }
          return heard_.find(text) != std::string::npos;
        },
        20000);
  }
  const std::string& heard() const { return heard_; }

 private:
  int fd_;
  std::string heard_;
};

std::string ImageShown(const std::string& image) {
  char text[64];
  std::snprintf(text, sizeof text, "image %zu bytes, crc32 %s", image.size(),
                sys::Crc32Text(image).c_str());
  return text;
}

// Bytes that repeat no block and end in SUB, which only the announced size tells apart from
// the padding.
char EndsInSub(std::size_t i) {
  return static_cast<char>((i * 131 + i / 255) & 0xFF);
}

struct SendRow {
  const char* name;
  board::BootProtocol protocol;
  std::vector<std::string> sender;  // the file's path follows
  std::size_t size;
  int nakAt = 0;  // the board refuses this block once
};
void PrintTo(const SendRow& r, std::ostream* os) {
  *os << r.name;
}

class MenuLoaderOnPty : public ::testing::TestWithParam<SendRow> {};

// Key 1 of the menu, the sender, and the image on the board is the file: exact for YMODEM,
// exact up to the last block's padding for XMODEM; the application then names it. (Its
// banner comes as the sender ends, which may read it: the application's next line names the
// image too.)
TEST_P(MenuLoaderOnPty, TheBoardHoldsTheSentFile) {
  const SendRow& row = GetParam();
  TempFile file(".bin");
  std::string image = ImageBytes(row.size, EndsInSub);
  if (!image.empty()) image.back() = xfer::kSub;
  WriteFile(file.path(), image);
  board::BoardOptions o;
  o.protocol = row.protocol;
  o.appLineIntervalMs = 50;
  o.nakAtBlock = row.nakAt;
  o.keepHeard = true;
  board::VirtualBoard board(o);
  board.Start();
  Device device(board.path());
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(device.WaitFor("1: download image by")) << device.heard();
  device.Type("1");
  std::vector<std::string> sender = row.sender;
  sender.push_back(file.path());
  const ProcessResult sent = RunSender(board.path(), sender);
  EXPECT_EQ(sent.status, 0) << sent.err;
  const std::string held = board.lastImage();
  if (row.protocol == board::BootProtocol::Ymodem) {
    EXPECT_EQ(held, image);
  } else {
    // XMODEM carries no size: the last block's SUB padding stays.
    ASSERT_GE(held.size(), image.size());
    EXPECT_EQ(held.substr(0, image.size()), image);
    EXPECT_EQ(held.size() % 128, 0u);
    EXPECT_LT(held.size() - image.size(), 1024u);
    EXPECT_EQ(held.find_first_not_of(xfer::kSub, image.size()), std::string::npos);
  }
  EXPECT_TRUE(device.WaitFor(ImageShown(held))) << device.heard();
  if (row.nakAt > 0) {
    // The refused block came again.
    const int seq = row.protocol == board::BootProtocol::Ymodem ? row.nakAt - 1 : row.nakAt;
    const std::string heard = board.heard();
    int times = 0;
    for (char start : {xfer::kSoh, xfer::kStx}) {
      const std::string head = {start, static_cast<char>(seq), static_cast<char>(255 - seq)};
      for (auto at = heard.find(head); at != std::string::npos; at = heard.find(head, at + 1))
        ++times;
    }
    // (Block 0 has a third: the empty one that ends the batch.)
    EXPECT_EQ(times, seq == 0 ? 3 : 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MenuLoaderOnPty,
    ::testing::Values(
        SendRow{"Ymodem0", board::BootProtocol::Ymodem, {"sb", "-q"}, 0},
        SendRow{"Ymodem1", board::BootProtocol::Ymodem, {"sb", "-q"}, 1},
        SendRow{"Ymodem127", board::BootProtocol::Ymodem, {"sb", "-q"}, 127},
        SendRow{"Ymodem128", board::BootProtocol::Ymodem, {"sb", "-q"}, 128},
        SendRow{"Ymodem129", board::BootProtocol::Ymodem, {"sb", "-q"}, 129},
        SendRow{"Ymodem1K1023", board::BootProtocol::Ymodem, {"sb", "-qk"}, 1023},
        SendRow{"Ymodem1K1024", board::BootProtocol::Ymodem, {"sb", "-qk"}, 1024},
        SendRow{"Ymodem1K1025", board::BootProtocol::Ymodem, {"sb", "-qk"}, 1025},
        SendRow{"Ymodem1K1MiB", board::BootProtocol::Ymodem, {"sb", "-qk"}, 1 << 20},
        SendRow{"Xmodem1K1", board::BootProtocol::Xmodem, {"sx", "-qk"}, 1},
        SendRow{"Xmodem1K1025", board::BootProtocol::Xmodem, {"sx", "-qk"}, 1025},
        SendRow{"Xmodem129", board::BootProtocol::Xmodem, {"sx", "-q"}, 129},
        SendRow{"YmodemRefusedBlock", board::BootProtocol::Ymodem, {"sb", "-qk"}, 5000, 3},
        SendRow{"YmodemRefusedBlock0", board::BootProtocol::Ymodem, {"sb", "-qk"}, 5000, 1},
        SendRow{"XmodemRefusedBlock", board::BootProtocol::Xmodem, {"sx", "-qk"}, 5000, 2}),
    RowName());

// The board inside the program, bridged by the test to a pseudo-terminal for the sender: the
// same rules whichever line the board is on, and every byte the board says is seen here.
class MenuLoaderInProgram : public ::testing::Test {
 protected:
  void Begin(board::BoardOptions o) {
    o.protocol = board::BootProtocol::Ymodem;
    o.appLineIntervalMs = 0;
    port = std::make_unique<board::BoardPort>(o);
    ASSERT_EQ(port->SerialOpen(board::kBoardPort), serial::kOk);
    relay = std::thread([this] { Relay(); });
  }
  void TearDown() override {
    stop = true;
    if (relay.joinable()) relay.join();
  }
  void Relay() {
    char buffer[4096];
    while (!stop) {
      pollfd p{pty.master(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
        if (n > 0) port->SerialWrite(board::kBoardPort, buffer, static_cast<int>(n));
      }
      const int n = port->SerialRead(board::kBoardPort, buffer, sizeof buffer);
      if (n > 0) {
        pty.WriteAll(std::string_view(buffer, static_cast<std::size_t>(n)), &stop);
        std::lock_guard lock(mutex);
        said.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  bool Said(const std::string& text) {
    return WaitUntil([&] {
      std::lock_guard lock(mutex);
      return said.find(text) != std::string::npos;
    });
  }
  ProcessResult Send(std::vector<std::string> sender) { return RunSender(pty.slavePath(), sender); }

  std::unique_ptr<board::BoardPort> port;
  board::Pty pty;
  std::atomic<bool> stop{false};
  std::thread relay;
  std::mutex mutex;
  std::string said;
};

TEST_F(MenuLoaderInProgram, TheBoardHoldsTheSentFileAndTheApplicationNamesIt) {
  TempFile file(".bin");
  const std::string image = WriteImageFile(file.path(), 3000);
  Begin({});
  ASSERT_FALSE(HasFatalFailure());
  port->SerialWrite(board::kBoardPort, "\r1", 2);  // the menu again, then its first key
  const ProcessResult sent = Send({"sb", "-qk", file.path()});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(port->lastImage(), image);
  EXPECT_TRUE(Said("bootloader: received " + file.path().substr(file.path().rfind('/') + 1) +
                   ", 3000 bytes\r\napp: started, " + ImageShown(image)))
      << said;
  EXPECT_TRUE(Said(board::BootMenu(board::BootProtocol::Ymodem))) << said;
}

struct FailRow {
  const char* name;
  board::BoardOptions faults;
  std::string reason;
};
void PrintTo(const FailRow& r, std::ostream* os) {
  *os << r.name;
}

class MenuLoaderFails : public MenuLoaderInProgram,
                        public ::testing::WithParamInterface<FailRow> {};

// A transfer that goes wrong leaves the board at its menu with the reason said and no image.
TEST_P(MenuLoaderFails, WithTheReasonSaidAndTheMenuBack) {
  const FailRow& row = GetParam();
  TempFile file(".bin");
  WriteImageFile(file.path(), 5000);
  Begin(row.faults);
  ASSERT_FALSE(HasFatalFailure());
  port->SerialWrite(board::kBoardPort, "1", 1);
  const ProcessResult sent = Send({"sb", "-qk", file.path()});
  EXPECT_NE(sent.status, 0);
  EXPECT_TRUE(port->lastImage().empty());
  EXPECT_TRUE(Said("the transfer failed: " + row.reason + "\r\n" +
                   board::BootMenu(board::BootProtocol::Ymodem)))
      << said;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MenuLoaderFails,
    ::testing::Values(FailRow{"LargerThanTheFlash",
                              {.flashSize = 4096},
                              "an image of 5000 bytes is larger than the flash of 4096"},
                      FailRow{"TheBoardGivesUp", {.cancelAtBlock = 3}, "the board gave up"}),
    RowName());

// From the application, iap brings the menu back, as the download's bootloader is entered.
TEST(MenuLoaderKeys, IapLeadsFromTheApplicationBackToTheMenu) {
  board::BoardOptions o;
  o.protocol = board::BootProtocol::Xmodem;
  o.appLineIntervalMs = 0;
  board::BoardPort port(o);
  ASSERT_EQ(port.SerialOpen(board::kBoardPort), serial::kOk);
  std::string heard;
  auto hears = [&](const std::string& text) {
    return WaitUntil([&] {
      char buffer[512];
      const int n = port.SerialRead(board::kBoardPort, buffer, sizeof buffer);
      if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
      return heard.find(text) != std::string::npos;
    });
  };
  port.SerialWrite(board::kBoardPort, "2", 1);
  EXPECT_TRUE(hears("app: started, image 0 bytes"));
  port.SerialWrite(board::kBoardPort, "iap\r\n", 5);
  EXPECT_TRUE(hears("1: download image by XMODEM")) << heard;
  port.SerialWrite(board::kBoardPort, "1", 1);
  EXPECT_TRUE(hears("waiting for the image by XMODEM\r\nC")) << heard;
}

// tarvo-board as a user runs it: the option, the image written out.
TEST(MenuLoaderProgram, TarvoBoardTakesAnImageByYmodemAndWritesItOut) {
  TempFile file(".bin"), out(".out"), pathFile(".path");
  const std::string image = WriteImageFile(file.path(), 2500);
  pid_t boardPid = 0;
  std::thread boardRun([&] {
    RunProcess({TARVO_BOARD_PATH, "--protocol", "ymodem", "--app-interval", "50", "--image-out",
                out.path(), "--link", pathFile.path()},
               [&](pid_t pid) { boardPid = pid; });
  });
  ASSERT_TRUE(WaitUntil([&] { return ::access(pathFile.path().c_str(), F_OK) == 0; }));
  {
    Device device(pathFile.path());
    ASSERT_TRUE(device.ok());
    device.Type("1");
    const ProcessResult sent = RunSender(pathFile.path(), {"sb", "-q", file.path()});
    EXPECT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(device.WaitFor(ImageShown(image))) << device.heard();
  }
  EXPECT_EQ(ReadFile(out.path()), image);
  if (boardPid > 0) ::kill(boardPid, SIGTERM);
  boardRun.join();
}

TEST(MenuLoaderProgram, AnUnknownProtocolIsAUsageError) {
  const ProcessResult r = RunProcess({TARVO_BOARD_PATH, "--protocol", "zmodem"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--protocol"), std::string::npos) << r.err;
}

}  // namespace
