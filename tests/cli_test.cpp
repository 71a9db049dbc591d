// tarvo-cli against the virtual board on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "board/pty.h"
#include "board/virtual_board.h"
#include "bootloader/download.h"
#include "cli/common/console.h"
#include "cli/common/status.h"
#include "cli/flash/outcome.h"
#include "cli/monitor/monitor_keys.h"
#include "device_holder.h"
#include "key_listing.h"
#include "line_rate.h"
#include "listing.h"
#include "run_process.h"
#include "serial/posix/frame_check.h"
#include "serial/serial_library.h"
#include "support.h"
#include "system/codec.h"
#include "system/crc32.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;

std::string Utf8(std::string_view gb) {
  std::string text = sys::GbToUtf8(gb);
  return std::regex_replace(text, std::regex("\r\n"), "\n");
}

class CliTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(image.c_str()); }

  board::VirtualBoard& Board(board::BoardOptions options = {}) {
    board = QuietBoard(std::move(options));
    return *board;
  }
  ProcessResult Flash(const std::string& content, std::vector<std::string> extra = {},
                      const std::function<void(pid_t)>& whileRunning = nullptr) {
    WriteFile(image, content);
    std::vector<std::string> args = {kCli, "flash", "--port", board->path()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    return RunProcess(args, whileRunning);
  }

  // The commands the board has taken of what reached it so far: a line of the test's own
  // follows whatever a program left on the line, so once the board has taken that line it
  // has taken everything before it. Fails the test when the line is not taken whole.
  std::vector<std::string> CommandsSoFar() {
    static constexpr std::string_view kMark = "test: nothing more before this";
    int fd = -1;
    // A program that ended holding the device exclusively keeps others out until the board
    // frees it.
    EXPECT_TRUE(WaitUntil([&] {
      fd = ::open(board->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      return fd >= 0;
    }));
    if (fd < 0) return {"(the board's device did not open)"};
    const std::string line = std::string(kMark) + "\r\n";
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::vector<std::string> commands;
    const bool taken = WaitUntil([&] {
      commands = board->commands();
      return !commands.empty() && commands.back() == kMark;
    });
    ::close(fd);
    EXPECT_TRUE(taken) << "the board never took the test's own line whole";
    if (taken) commands.pop_back();
    return commands;
  }

  std::string image = TestTempPath(".bin");
  std::unique_ptr<board::VirtualBoard> board;
};

// The log the window shows for a successful run, as UTF-8 lines.
std::string WindowLog(bool shortPacket) {
  std::string log =
      std::string(boot::kJumpToIap.logLine) + std::string(boot::kStartDownload.logLine) +
      "得到的串口信息为: " + std::string(board::VirtualBoard::kAnswer) +
      "已得到正确响应信息,开始下载数据\r\n" + (shortPacket ? "download over\r\n" : "") +
      "下载成功完成\r\n" + std::string(boot::kJumpToApp.logLine);
  return Utf8(log);
}

TEST_F(CliTest, FlashPrintsTheWindowsLogAndTheImageArrivesWhole) {
  for (std::size_t size : {0u, 300u}) {
    Board();
    const std::string content = ImageBytes(size);
    ProcessResult r = Flash(content);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, WindowLog(size % 128 != 0));
    // No progress display when standard error is no terminal: a warning for an empty
    // image, and the summary.
    char summary[64];
    std::snprintf(summary, sizeof summary, "Sent %zu bytes, CRC-32 %08x, in ", size,
                  static_cast<unsigned>(sys::Crc32(content)));
    const std::string expected = (size == 0 ? "tarvo-cli: warning: the image " + image +
                                                  " is empty; only the end marker is sent\n"
                                            : std::string()) +
                                 summary;
    EXPECT_EQ(r.err.substr(0, expected.size()), expected);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), size == 0 ? 2 : 1) << r.err;
    EXPECT_EQ(board->lastImage(), content);
  }
}

struct FailureRow {
  const char* name;
  board::BoardOptions faults;
  std::size_t size;
  int status;
  std::string lastLine;
  std::string errHas = {};  // what standard error says beside the log
};
void PrintTo(const FailureRow& r, std::ostream* os) {
  *os << r.name;
}

class CliFailures : public CliTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CliFailures, EachKindHasItsStatusAndLine) {
  Board(GetParam().faults);
  ProcessResult r = Flash(ImageBytes(GetParam().size));
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_TRUE(r.out.size() >= GetParam().lastLine.size() &&
              r.out.substr(r.out.size() - GetParam().lastLine.size()) == GetParam().lastLine)
      << r.out;
  EXPECT_NE(r.err.find(GetParam().errHas), std::string::npos) << r.err;
}

board::BoardOptions Faults(std::function<void(board::BoardOptions&)> set) {
  board::BoardOptions o;
  set(o);
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliFailures,
    ::testing::Values(FailureRow{"AnswerRejected", Faults([](auto& o) { o.splitAnswer = true; }),
                                 300, 4, Utf8(boot::kAnswerRejected)},
                      FailureRow{"FullPacket", Faults([](auto& o) { o.wrongReplyAtPacket = 1; }),
                                 300, 6, Utf8(boot::kFullPacketFailed)},
                      FailureRow{"ShortPacket", Faults([](auto& o) { o.wrongReplyAtPacket = 3; }),
                                 300, 7, Utf8(boot::kShortPacketFailed)},
                      FailureRow{"EndMarker", Faults([](auto& o) { o.wrongReplyAtPacket = 2; }),
                                 128, 8, Utf8(boot::kEndMarkerFailed)},
                      FailureRow{"PortLostMidImage", Faults([](auto& o) { o.hangUpAtPacket = 2; }),
                                 300, 3, Utf8(boot::kFullPacketFailed) + Utf8(boot::kPortLost),
                                 "was lost during the download"},
                      FailureRow{"PortLostBeforeTheAnswer",
                                 Faults([](auto& o) { o.hangUpBeforeAnswer = true; }), 300, 3,
                                 Utf8(boot::kAnswerRejected) + Utf8(boot::kPortLost),
                                 "was lost during the download"},
                      // A reply late by less than the grace is no failure; by more, it is.
                      FailureRow{"LateReplyWithinTheGrace", Faults([](auto& o) {
                                   o.replyDelayAtPacket = 2;
                                   o.replyDelayAtPacketMs = boot::kLateReplyGraceMs * 7 / 10;
                                 }),
                                 300, 0, Utf8(boot::kJumpToApp.logLine), "Sent 300 bytes"},
                      FailureRow{"LateReplyPastTheGrace", Faults([](auto& o) {
                                   o.replyDelayAtPacket = 2;
                                   o.replyDelayAtPacketMs = boot::kLateReplyGraceMs * 3 / 2;
                                 }),
                                 300, 6, Utf8(boot::kFullPacketFailed)}),
    RowName());

// What the board must receive of an image, given as its bytes; none: no command at all.
using Received = std::optional<std::string>;

// Makes the image of a row at or instead of `path` and returns the path to flash; an empty
// path when this user cannot make it. Descriptors to hold while the program runs go to `held`.
using MakeImage = std::string (*)(const std::string& path, std::vector<int>& held);

struct ImageKindRow {
  const char* name;
  const char* suffix;  // of the file's name: the name has its say in the format
  MakeImage make;
  int status;
  std::string errHas;  // on standard error
  std::string outHas;  // in the log, as UTF-8
  Received received;
};
void PrintTo(const ImageKindRow& r, std::ostream* os) {
  *os << r.name;
}

// Writes the literal's bytes, its terminating NUL left out.
template <const auto& bytes>
std::string Content(const std::string& path, std::vector<int>&) {
  WriteFile(path, std::string(std::begin(bytes), std::end(bytes) - 1));
  return path;
}

// Records whose checksums bring each line's bytes to zero: four bytes at 0, two at 8.
constexpr char kEmpty[] = "";
constexpr char kHex[] = ":0400000001020304F2\r\n:02000800AABB91\r\n:00000001FF\r\n";
constexpr char kHexBadSumOnLine2[] = ":0400000001020304F2\r\n:02000800AABB92\r\n:00000001FF\r\n";
// One byte at 0 and one at 0x1000: an image that is nearly all gap.
constexpr char kHexMostlyGap[] = ":0100000055AA\r\n:011000006689\r\n:00000001FF\r\n";
// Four bytes at 0x100, then the termination record.
constexpr char kSRecord[] = "S107010001020304ED\nS9030000FC\n";
constexpr char kElfHeader[] =
    "\x7f"
    "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x28\0";

std::string SteppedImage(const std::string& path, std::vector<int>&) {
  WriteImageFile(path, 300);
  return path;
}

class CliImageKinds : public CliTest, public ::testing::WithParamInterface<ImageKindRow> {
 protected:
  void TearDown() override {
    for (int fd : held) ::close(fd);
    CliTest::TearDown();
  }
  std::vector<int> held;
};

TEST_P(CliImageKinds, AreSentAsTheBoardTakesThemOrRefusedBeforeThePortIsTouched) {
  const ImageKindRow& row = GetParam();
  Board();
  image = TestTempPath(row.suffix);
  const std::string path = row.make(image, held);
  if (path.empty()) GTEST_SKIP() << "this user reads a file whatever its mode";
  ProcessResult r = RunProcess({kCli, "flash", "--port", board->path(), path});
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(row.outHas), std::string::npos) << r.out;
  if (!row.received) {
    EXPECT_TRUE(r.err.starts_with("tarvo-cli: ")) << r.err;
    EXPECT_TRUE(CommandsSoFar().empty());
    EXPECT_EQ(board->packetsReceived(), 0);
    return;
  }
  const std::string& bytes = *row.received;
  EXPECT_EQ(board->lastImage(), bytes);
  // Every full packet, then the short one or the end marker: nothing twice, nothing more.
  EXPECT_EQ(board->packetsReceived(), static_cast<int>(bytes.size() / 128 + 1));
  char summary[64];
  std::snprintf(summary, sizeof summary, "Sent %zu bytes, CRC-32 %08x, in ", bytes.size(),
                static_cast<unsigned>(sys::Crc32(bytes)));
  EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
}

const std::string kNotRegular = "is not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Rows, CliImageKinds,
    ::testing::Values(ImageKindRow{"RawBinary", ".bin", SteppedImage, 0, "", "", ImageBytes(300)},
                      ImageKindRow{"Empty", ".bin", Content<kEmpty>, 0,
                                   " is empty; only the end marker is sent", "", std::string()},
                      // A ".bin" name is taken at its word, whatever the bytes look like.
                      ImageKindRow{"HexTextNamedBin", ".bin", Content<kHex>, 0, "", "",
                                   std::string(kHex, sizeof kHex - 1)},
                      ImageKindRow{
                          "IntelHex", ".hex", Content<kHex>, 0, "",
                          Utf8("Intel HEX文件已转换为二进制映像: 地址 0x00000000 至 0x00000009, 10 "
                               "字节,空隙以0xFF填充\r\n"),
                          std::string("\x01\x02\x03\x04\xFF\xFF\xFF\xFF\xAA\xBB")},
                      // The line once, the reason in English: the log keeps the Chinese.
                      ImageKindRow{"IntelHexBadChecksum", ".hex", Content<kHexBadSumOnLine2>, 5,
                                   "has a bad record on line 2: checksum error\n", "",
                                   std::nullopt},
                      ImageKindRow{
                          "IntelHexMostlyGap", ".hex", Content<kHexMostlyGap>, 0,
                          "tarvo-cli: warning: the image spans 4097 bytes for 2 bytes of "
                          "data (addresses 0x00000000 to 0x00001000); check the file\n",
                          Utf8("字节,空隙以0xFF填充\r\n警告: 映像跨度 4097 字节, 其中数据仅 2 "
                               "字节\r\n"),
                          "\x55" + std::string(4095, '\xFF') + "\x66"},
                      ImageKindRow{
                          "SRecord", ".srec", Content<kSRecord>, 0, "",
                          Utf8("Motorola S-record文件已转换为二进制映像: 地址 0x00000100 至 "
                               "0x00000103, 4 字节"),
                          std::string("\x01\x02\x03\x04")},
                      // An ELF header wins over the name.
                      ImageKindRow{"Elf", ".bin", Content<kElfHeader>, 5, "objcopy -O binary", "",
                                   std::nullopt},
                      ImageKindRow{"Fifo", ".bin",
                                   [](const std::string& path, std::vector<int>&) {
                                     return ::mkfifo(path.c_str(), 0600) == 0 ? path
                                                                              : "/no/fifo/made";
                                   },
                                   5, kNotRegular, "", std::nullopt},
                      // A pipe with bytes waiting and no writer: were it read, it would not block.
                      ImageKindRow{"Pipe", ".bin",
                                   [](const std::string&, std::vector<int>& held) {
                                     int ends[2];
                                     if (::pipe(ends) != 0) return std::string("/no/pipe/made");
                                     held.push_back(ends[0]);
                                     (void)!::write(ends[1], "abc", 3);
                                     ::close(ends[1]);
                                     return "/dev/fd/" + std::to_string(ends[0]);
                                   },
                                   5, kNotRegular, "", std::nullopt},
                      // Endless: were it read, it would fill the memory.
                      ImageKindRow{"Device", ".bin",
                                   [](const std::string&, std::vector<int>&) {
                                     return std::string("/dev/zero");
                                   },
                                   5, kNotRegular, "", std::nullopt},
                      ImageKindRow{"Unreadable", ".bin",
                                   [](const std::string& path, std::vector<int>&) {
                                     WriteImageFile(path, 300);
                                     ::chmod(path.c_str(), 0);
                                     return ::geteuid() == 0 ? std::string() : path;
                                   },
                                   5, "cannot read the image", "", std::nullopt},
                      // Another program holds the file for writing: what it is about to become is
                      // unknown.
                      ImageKindRow{"HeldForWriting", ".bin",
                                   [](const std::string& path, std::vector<int>& held) {
                                     WriteImageFile(path, 300);
                                     const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                                     held.push_back(fd);
                                     ::flock(fd, LOCK_EX);
                                     return path;
                                   },
                                   5, "another program holds it for writing", "", std::nullopt}),
    RowName());

struct BadInputRow {
  const char* name;
  std::vector<std::string> args;  // PORT and FILE stand for the board and a real image
  int status;
  std::string message;
};
void PrintTo(const BadInputRow& r, std::ostream* os) {
  *os << r.name;
}

class CliBadInput : public CliTest, public ::testing::WithParamInterface<BadInputRow> {};

TEST_P(CliBadInput, IsRefusedWithAMessageAndNothingWrittenToThePort) {
  Board();
  WriteImageFile(image, 10);
  std::vector<std::string> args = {kCli};
  for (const auto& a : GetParam().args)
    args.push_back(a == "PORT" ? board->path() : a == "FILE" ? image : a);
  ProcessResult r = RunProcess(args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_TRUE(CommandsSoFar().empty());
  EXPECT_EQ(board->packetsReceived(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliBadInput,
    ::testing::Values(
        BadInputRow{
            "UnknownOption", {"flash", "--port", "PORT", "--speed", "9600", "FILE"}, 2, "--speed"},
        BadInputRow{
            "MissingFile", {"flash", "--port", "PORT", "/no/such/image.bin"}, 5, "No such file"},
        BadInputRow{"NoSuchPort",
                    {"flash", "--port", "/dev/no-such-port", "FILE"},
                    3,
                    "cannot open the port"},
        BadInputRow{"BaudZero", {"flash", "--port", "PORT", "--baud", "0", "FILE"}, 2, "4000000"},
        BadInputRow{
            "BaudNegative", {"flash", "--port", "PORT", "--baud", "-9600", "FILE"}, 2, "4000000"},
        BadInputRow{"BaudPastTheRange",
                    {"flash", "--port", "PORT", "--baud", "4000001", "FILE"},
                    2,
                    "4000000"},
        BadInputRow{"ParityNotOffered",
                    {"flash", "--port", "PORT", "--parity", "sticky", "FILE"},
                    2,
                    "even"},
        BadInputRow{"OneAndAHalfStopBitsWithEightDataBits",
                    {"flash", "--port", "PORT", "--stop-bits", "1.5", "FILE"},
                    2,
                    "1.5 stop bits go with --data-bits 5 only"},
        BadInputRow{
            "FlowNotOffered", {"monitor", "--port", "PORT", "--flow", "dsrdtr"}, 2, "xonxoff"},
        BadInputRow{"DirectoryAsImage", {"flash", "--port", "PORT", "/tmp"}, 5, "directory"}),
    RowName());

TEST_F(CliTest, OneCommandIsSentAndLogged) {
  Board(Faults([](auto& o) { o.startInBootloader = true; }));
  ProcessResult r = RunProcess({kCli, "set-flag", "--port", board->path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Utf8(boot::kSetAppFlag.logLine));
  EXPECT_EQ(CommandsSoFar(), std::vector<std::string>{"iap_set_flag"});
}

// Until the device side of the pair has dropped what waited for it, as a program's flush at
// its open does: the master, in packet mode from before the program started, is told so.
bool AwaitFlushAtTheOpen(int master) {
  return WaitUntil(
      [&] {
        char packet[256];
        const ssize_t n = ::read(master, packet, sizeof packet);
        return n > 0 && packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD);
      },
      20000);
}

TEST_F(CliTest, MonitorCaptureWritesWhatTheWindowsSaveWould) {
  board::Pty pty;
  int packetMode = 1;
  ASSERT_EQ(::ioctl(pty.master(), TIOCPKT, &packetMode), 0);
  const std::string capture = TestTempPath(".txt");
  const std::string sent = "hello\r\n\xB4\xAE\xBF\xDA\r\nno line end";  // "串口" in GB18030
  ProcessResult r = RunProcess({kCli, "monitor", "--port", pty.slavePath(), "--capture", capture},
                               [&](pid_t pid) {
                                 EXPECT_TRUE(AwaitFlushAtTheOpen(pty.master()));
                                 packetMode = 0;
                                 ::ioctl(pty.master(), TIOCPKT, &packetMode);
                                 pty.WriteAll(sent);
                                 // The capture is written within a second of what came.
                                 WaitUntil([&] { return ReadFile(capture) == sent; }, 20000);
                                 kill(pid, SIGINT);
                               });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\r\n\xE4\xB8\xB2\xE5\x8F\xA3\r\nno line end");
  const std::string file = ReadFile(capture);
  ASSERT_EQ(file.size(), sent.size() + 78);
  EXPECT_EQ(file.substr(0, sent.size()), sent);
  EXPECT_TRUE(std::regex_match(
      file.substr(sent.size()),
      std::regex("\r\n\\*{15}Receive Message At Time :\\d\\d_\\d\\d_\\d\\d\\*{26}\r\n")));
  std::remove(capture.c_str());
}

struct RateRow {
  const char* name;
  int baud;
};
void PrintTo(const RateRow& r, std::ostream* os) {
  *os << r.name;
}

class CliRates : public ::testing::TestWithParam<RateRow> {};

// Rates past the window's codes, standard or not: while the monitor runs, the system reports
// the rate asked for, both ways; once it has ended, the port's own rate again.
TEST_P(CliRates, AreWhatTheSystemReportsWhileTheMonitorRuns) {
  const unsigned baud = static_cast<unsigned>(GetParam().baud);
  board::Pty pty;
  const ReportedRate before = RateOf(pty.master());
  ReportedRate during;
  const ProcessResult r = RunProcess(
      {kCli, "monitor", "--port", pty.slavePath(), "--baud", std::to_string(baud)}, [&](pid_t pid) {
        WaitUntil([&] { return (during = RateOf(pty.master())).out == baud; });
        kill(pid, SIGINT);
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(during.in, baud);
  EXPECT_EQ(during.out, baud);
  const ReportedRate after = RateOf(pty.master());
  EXPECT_EQ(after.in, before.in);
  EXPECT_EQ(after.out, before.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, CliRates,
                         ::testing::Values(RateRow{"Standard921600", 921600},
                                           RateRow{"NonStandard250000", 250000}),
                         RowName());

struct FrameOptionsRow {
  const char* name;
  std::vector<std::string> options;
  tcflag_t cflag;  // of the flags below, as the system reports them while the monitor runs
  tcflag_t iflag;
};
void PrintTo(const FrameOptionsRow& r, std::ostream* os) {
  *os << r.name;
}

class CliFrames : public ::testing::TestWithParam<FrameOptionsRow> {};

// Flow control, mark and space parity and 1.5 stop bits, as the options ask: what the system
// reports while the monitor runs (a pseudo-terminal holds 8 data bits without parity enable
// whatever it is given, so CSTOPB alone tells the 1.5 there).
TEST_P(CliFrames, AreWhatTheSystemReportsWhileTheMonitorRuns) {
  constexpr tcflag_t kFrame = CRTSCTS | serial::posix::kMarkSpace | PARODD | CSTOPB;
  constexpr tcflag_t kFlow = IXON | IXOFF;
  board::Pty pty;
  std::vector<std::string> args = {kCli, "monitor", "--port", pty.slavePath()};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  termios during{};
  const auto asked = [&] {
    return tcgetattr(pty.master(), &during) == 0 && (during.c_cflag & kFrame) == GetParam().cflag &&
           (during.c_iflag & kFlow) == GetParam().iflag;
  };
  bool seen = false;
  const ProcessResult r = RunProcess(args, [&](pid_t pid) {
    seen = WaitUntil(asked);
    kill(pid, SIGINT);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(seen) << std::oct << during.c_cflag << ' ' << during.c_iflag;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliFrames,
    ::testing::Values(FrameOptionsRow{"RtsCts", {"--flow", "rtscts"}, CRTSCTS, 0},
                      FrameOptionsRow{"XonXoff", {"--flow", "xonxoff"}, 0, IXON | IXOFF},
                      FrameOptionsRow{
                          "Mark", {"--parity", "mark"}, serial::posix::kMarkSpace | PARODD, 0},
                      FrameOptionsRow{"Space", {"--parity", "space"}, serial::posix::kMarkSpace, 0},
                      FrameOptionsRow{"OneAndAHalfStopBits",
                                      {"--data-bits", "5", "--stop-bits", "1.5", "-b", "1200"},
                                      CSTOPB,
                                      0}),
    RowName());

TEST_F(CliTest, ListShowsThePortsThatOpenAndNotOnesHeldElsewhere) {
  board::Pty free, held;
  const int other = ::open(held.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string absent = TestTempPath(".absent");
  ProcessResult r = RunProcess(
      {kCli, "list", "--port", free.slavePath(), "--port", held.slavePath(), "--port", absent});
  ::close(other);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(free.slavePath() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(held.slavePath()), std::string::npos) << r.out;
  // A port named that is not there is said, as the window says it.
  EXPECT_NE(r.err.find("tarvo-cli: warning: the port " + absent + " does not exist\n"),
            std::string::npos)
      << r.err;
}

// Past the table's size the list says which ports it left out, rather than look whole; every
// port present is either listed or named there.
TEST_F(CliTest, ListPastTheTablesSizeSaysWhatItLeftOut) {
  board::Pty pty;
  const std::string folder = TestTempPath(".names");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::vector<std::string> args = {kCli, "list"}, names;
  for (int i = 0; i < serial::kMaxPort + 20; ++i) {
    names.push_back(folder + "/board-" + std::to_string(i));
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), names.back().c_str()), 0);
    args.insert(args.end(), {"--port", names.back()});
  }
  const ProcessResult r = RunProcess(args);
  for (const std::string& name : names) ::unlink(name.c_str());
  ::rmdir(folder.c_str());
  EXPECT_EQ(r.status, 0) << r.err;

  const std::regex said(
      "tarvo-cli: ([0-9]+) more port\\(s\\) present but not listed: all 254 port numbers are "
      "taken by ports present or open: (.*)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, said)) << r.err;
  std::set<std::string> leftOut;
  std::stringstream list(m[2].str());
  for (std::string name; std::getline(list, name, ',');)
    leftOut.insert(name.substr(name.find_first_not_of(' ')));
  EXPECT_EQ(std::to_string(leftOut.size()), m[1].str());
  EXPECT_GE(leftOut.size(), 20u);
  for (const std::string& name : names)
    EXPECT_NE(leftOut.count(name) == 1, r.out.find(name + "\n") != std::string::npos) << name;
}

// `list --all` shows the ports other programs hold as well, marked busy with the holder and
// the program it runs.
TEST_F(CliTest, ListAllMarksAPortHeldElsewhereAsBusy) {
  board::Pty free, held;
  const DeviceHolder holder(held.slavePath());
  const std::string process = "process " + std::to_string(holder.pid()) + ", sleep";
  ProcessResult r =
      RunProcess({kCli, "list", "--all", "--port", free.slavePath(), "--port", held.slavePath()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(free.slavePath() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(held.slavePath() + "\tbusy (" + process + ")\n"), std::string::npos)
      << r.out;
  // Without --all, only the ports that open, and a word that others were left out.
  r = RunProcess({kCli, "list", "--port", free.slavePath(), "--port", held.slavePath()});
  EXPECT_NE(r.out.find(free.slavePath() + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(held.slavePath()), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("present but busy or denied: list --all says why\n"), std::string::npos)
      << r.err;
  // Nor does it open, and the refusal names the holder.
  r = RunProcess({kCli, "jump-to-iap", "--port", held.slavePath()});
  EXPECT_EQ(r.status, cli::kPortFailed);
  EXPECT_EQ(r.err, "tarvo-cli: cannot open the port " + held.slavePath() +
                       ": it is in use by another program (" + process + ")\n");
}

// The arguments that run tarvo-cli as a user the device's rights bind: as nobody, in no group,
// when the test runs as root; else as this user, with the device's owner bits cleared and its
// group's bits set to `groupBits`.
std::vector<std::string> AsUserWithoutRights(const std::string& device, mode_t groupBits,
                                             std::vector<std::string> args) {
  if (geteuid() == 0) {
    EXPECT_EQ(chmod(device.c_str(), 0600 | groupBits), 0);
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  } else {
    EXPECT_EQ(chmod(device.c_str(), groupBits), 0);
  }
  return args;
}

std::string GroupOf(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return {};
  const group* g = getgrgid(st.st_gid);
  return g ? g->gr_name : std::to_string(st.st_gid);
}

struct DeniedRow {
  const char* name;
  mode_t groupBits;  // what the device's group may do
  bool groupNamed;
};
void PrintTo(const DeniedRow& r, std::ostream* os) {
  *os << r.name;
}

class CliDenied : public CliTest, public ::testing::WithParamInterface<DeniedRow> {};

// A port this user may not open is left out of `list`, shown by `list --all` with the group to
// join where joining one helps, and refused by the commands with the same words. With no port
// that opens the listing ends with the port's status.
TEST_P(CliDenied, PortsAreToldWithTheGroupToJoin) {
  const DeniedRow& row = GetParam();
  board::Pty pty;
  const std::string group = GroupOf(pty.slavePath());
  ASSERT_FALSE(group.empty());
  const std::string join =
      "join the group " + group + " (sudo usermod -aG " + group + " $USER) and log in again";
  ProcessResult r = RunProcess(AsUserWithoutRights(
      pty.slavePath(), row.groupBits, {kCli, "list", "--all", "--port", pty.slavePath()}));
  EXPECT_NE(r.out.find(pty.slavePath() + "\tdenied" + (row.groupNamed ? "; " + join : "") + "\n"),
            std::string::npos)
      << r.out;
  // The other ports listed are the machine's own: the status is 0 only where one of them opens.
  bool anyOpens = false;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\tdenied") == std::string::npos && line.find("\tbusy") == std::string::npos)
      anyOpens = true;
  EXPECT_EQ(r.status, anyOpens ? cli::kSuccess : cli::kPortFailed) << r.out;

  r = RunProcess(AsUserWithoutRights(pty.slavePath(), row.groupBits,
                                     {kCli, "list", "--port", pty.slavePath()}));
  EXPECT_EQ(r.out.find(pty.slavePath()), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("present but busy or denied: list --all says why\n"), std::string::npos)
      << r.err;

  r = RunProcess(AsUserWithoutRights(pty.slavePath(), row.groupBits,
                                     {kCli, "jump-to-iap", "--port", pty.slavePath()}));
  EXPECT_EQ(r.status, cli::kPortFailed) << r.err;
  EXPECT_EQ(r.err, "tarvo-cli: cannot open the port " + pty.slavePath() + ": permission denied" +
                       (row.groupNamed ? "; " + join : "") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, CliDenied,
                         ::testing::Values(DeniedRow{"GroupMayOpen", 0060, true},
                                           // Joining a group that may only write (a
                                           // pseudo-terminal's) or do nothing helps no one.
                                           DeniedRow{"GroupMayOnlyWrite", 0020, false},
                                           DeniedRow{"GroupMayNot", 0, false}),
                         RowName());

// Usage errors: each names what was wrong and ends with status 2.
struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  const char* says;
};
void PrintTo(const UsageRow& r, std::ostream* os) {
  *os << r.name;
}

class CliUsage : public ::testing::TestWithParam<UsageRow> {};

TEST_P(CliUsage, EndsWithStatus2AndSaysWhy) {
  const ProcessResult r = RunProcess(GetParam().args);
  EXPECT_EQ(r.status, cli::kUsage) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  // The parser's messages too begin with the program's name, as the program's own do.
  const std::string& program = GetParam().args.front();
  EXPECT_EQ(r.err.rfind(program.substr(program.rfind('/') + 1) + ": ", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliUsage,
    ::testing::Values(
        UsageRow{"UnknownCommand", {kCli, "frobnicate"}, "unknown command \"frobnicate\""},
        UsageRow{"BoardLinkIntoAMissingFolder",
                 {TARVO_BOARD_PATH, "--link", "/nonexistent/tarvo/board"},
                 "the folder /nonexistent/tarvo does not exist"},
        UsageRow{"BoardUnknownOption", {TARVO_BOARD_PATH, "--frobnicate"}, "--frobnicate"},
        UsageRow{"UnknownOption", {kCli, "list", "--frobnicate"}, "--frobnicate"},
        UsageRow{"ValueNotOffered",
                 {kCli, "flash", "--port", "COM5", "--pace", "fast", "fw.bin"},
                 "--pace: fast not in"},
        UsageRow{"ImageMissing", {kCli, "flash", "--port", "COM5"}, "FILE is required"},
        // One path each time --port is given: the word after it is no second port.
        UsageRow{"ListPortTakesOnePath", {kCli, "list", "--port", "COM5", "COM6"}, "COM6"},
        UsageRow{"FlashWithoutAPort", {kCli, "flash", "fw.bin"}, "--port (one or more) or --watch"},
        UsageRow{"WatchWithAPort",
                 {kCli, "flash", "--watch", "--port", "COM5", "fw.bin"},
                 "--port excludes --watch"},
        UsageRow{"CountWithoutWatch",
                 {kCli, "flash", "--port", "COM5", "--count", "2", "fw.bin"},
                 "--count requires --watch"},
        // NaN passes any comparison with a limit, and would leave the wait without an end.
        UsageRow{"ExpectTimeoutNaN",
                 {kCli, "flash", "--port", "COM5", "--expect-timeout", "nan", "fw.bin"},
                 "--expect-timeout: a number of seconds from 0.1 to 3600, not nan"},
        UsageRow{"ExpectTimeoutInfinite",
                 {kCli, "flash", "--port", "COM5", "--expect-timeout", "inf", "fw.bin"},
                 "--expect-timeout: a number of seconds from 0.1 to 3600, not inf"},
        // Without --count the station runs until stopped; a count says how many boards.
        UsageRow{"CountZero",
                 {kCli, "flash", "--watch", "--count", "0", "fw.bin"},
                 "--count: a number of boards from 1, not 0"},
        UsageRow{"BoardScheduleNotAscending",
                 {TARVO_BOARD_PATH, "--link", "/tmp/b", "--schedule", "500,100"},
                 "the times must ascend"}),
    RowName());

struct StopRow {
  const char* name;
  int signal;
  int status;
};
void PrintTo(const StopRow& r, std::ostream* os) {
  *os << r.name;
}

class CliStops : public CliTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(CliStops, EndAfterThePacketInFlightAndLeaveThePortToTheNextProgram) {
  const StopRow& row = GetParam();
  Board(Faults([](auto& o) { o.replyDelayMs = 20; }));
  const std::size_t size = 100 * boot::kPacketDataBytes;
  ProcessResult r = Flash(ImageBytes(size), {}, [&](pid_t pid) {
    WaitUntil([&] { return board->packetsReceived() > 0; });
    kill(pid, row.signal);
  });
  EXPECT_EQ(r.status, row.status) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex("^tarvo-cli: stopped by " + std::string(row.name) +
                                           " after (\\d+) of 12800 bytes were acknowledged; "
                                           "the port is restored and closed\n")))
      << r.err;
  const int acknowledged = std::stoi(m[1]);
  EXPECT_GT(acknowledged, 0);
  EXPECT_LT(acknowledged, static_cast<int>(size));
  // What was acknowledged is all that went out: the packet in flight, and none after.
  EXPECT_EQ(board->packetsReceived() * boot::kPacketDataBytes, acknowledged);
  EXPECT_TRUE(board->lastImage().empty());
  const std::string last = Utf8(boot::kInterrupted);
  EXPECT_TRUE(r.out.size() >= last.size() && r.out.substr(r.out.size() - last.size()) == last)
      << r.out;

  // Closed and unlocked: the next program has the port at once.
  ProcessResult next = RunProcess({kCli, "jump-to-iap", "--port", board->path()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStops,
                         ::testing::Values(StopRow{"SIGINT", SIGINT, 130},
                                           StopRow{"SIGTERM", SIGTERM, 143},
                                           StopRow{"SIGHUP", SIGHUP, 129}),
                         RowName());

// Stopped while the board's answer is awaited: nothing of the image went, but the board was
// told to enter its bootloader, and the user is told so.
TEST_F(CliTest, AStopBeforeTheFirstPacketSaysWhereTheBoardMayBe) {
  Board(Faults([](auto& o) { o.noAnswer = true; }));
  ProcessResult r = Flash(ImageBytes(2000), {}, [&](pid_t pid) {
    WaitUntil([&] {
      const auto commands = board->commands();
      return std::find(commands.begin(), commands.end(), "iap_down") != commands.end();
    });
    kill(pid, SIGINT);
  });
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(r.err,
            "tarvo-cli: stopped by SIGINT before any of the image was sent; the board may be "
            "waiting in its bootloader (flash again, or jump-to-app); the port is restored and "
            "closed\n");
  EXPECT_EQ(board->packetsReceived(), 0);
}

// As in `tarvo-cli flash ... | head -1`: the log has nowhere to go, the download goes on.
TEST_F(CliTest, AStandardOutputNobodyReadsStopsNothing) {
  Board();
  const std::string content = WriteImageFile(image, 300);
  ProcessResult r = RunProcess({kCli, "flash", "--port", board->path(), image}, nullptr, 60000,
                               StdoutReader::Gone);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(board->lastImage(), content);
  EXPECT_NE(r.err.find("Sent 300 bytes"), std::string::npos) << r.err;
}

// A production line flashes one file to several boards at once: readers share the file.
TEST_F(CliTest, TwoFlashesOfOneFileToTwoBoardsAtOnceBothSucceed) {
  Board();
  const auto second = QuietBoard();
  const std::string content = WriteImageFile(image, 2000);
  ProcessResult other;
  ProcessResult r = RunProcess({kCli, "flash", "--port", board->path(), image}, [&](pid_t) {
    other = RunProcess({kCli, "flash", "--port", second->path(), image});
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(board->lastImage(), content);
  EXPECT_EQ(second->lastImage(), content);
}

// Ack pace: every way an image can end arrives whole, and the log is the fixed pace's behind
// the line that names the pace.
TEST_F(CliTest, AckPaceDeliversEverySizeWhole) {
  for (std::size_t size : {0u, 1u, 127u, 128u, 300u, 20000u}) {
    SCOPED_TRACE(size);
    Board();
    const std::string content = ImageBytes(size);
    ProcessResult r = Flash(content, {"--pace", "ack"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Utf8(boot::kAckPaceNote) + WindowLog(size % 128 != 0));
    EXPECT_EQ(board->lastImage(), content);
  }
}

class CliAckFailures : public CliTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CliAckFailures, EndWithTheFixedPacesLines) {
  const FailureRow& row = GetParam();
  Board(row.faults);
  // The name of the row says whether the reply time-out is the default one.
  std::vector<std::string> extra = {"--pace", "ack"};
  if (std::string(row.name).find("LongerTimeOut") != std::string::npos)
    extra.insert(extra.end(), {"--reply-timeout", "2000"});
  ProcessResult r = Flash(ImageBytes(row.size), extra);
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_TRUE(r.out.size() >= row.lastLine.size() &&
              r.out.substr(r.out.size() - row.lastLine.size()) == row.lastLine)
      << r.out;
  EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
}

board::BoardOptions LateAtPacket(int packet, int ms) {
  return Faults([=](auto& o) {
    o.replyDelayAtPacket = packet;
    o.replyDelayAtPacketMs = ms;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliAckFailures,
    ::testing::Values(FailureRow{"ReplyPastTheDeadline", LateAtPacket(2, 1500), 300, 6,
                                 Utf8(boot::kFullPacketFailed)},
                      FailureRow{"ReplyWithinALongerTimeOut", LateAtPacket(2, 1500), 300, 0,
                                 Utf8(boot::kJumpToApp.logLine), "Sent 300 bytes"},
                      FailureRow{"ReplyTooLong", Faults([](auto& o) { o.wrongReplyAtPacket = 1; }),
                                 300, 6, Utf8(boot::kFullPacketFailed)},
                      FailureRow{"EndMarkerReplyTooLong",
                                 Faults([](auto& o) { o.wrongReplyAtPacket = 2; }), 128, 8,
                                 Utf8(boot::kEndMarkerFailed)},
                      FailureRow{"HangUp", Faults([](auto& o) { o.hangUpAtPacket = 2; }), 300, 3,
                                 Utf8(boot::kFullPacketFailed) + Utf8(boot::kPortLost),
                                 "was lost during the download"}),
    RowName());

// A board that never answers "iap_down" is given the whole deadline on the real clock at
// either pace (the unit's tests count it on a virtual one), and the run ends as the fixed
// pace's does. The two paces wait side by side, so that the suite waits ten seconds once.
TEST_F(CliTest, ASilentBoardIsGivenTheWholeDeadlineAtEitherPace) {
  using Clock = std::chrono::steady_clock;
  struct Run {
    board::VirtualBoard* board;
    std::vector<std::string> pace;  // the fixed pace is the default
    ProcessResult result = {};
    Clock::duration took = {};
  };
  const board::BoardOptions silent = Faults([](auto& o) { o.noAnswer = true; });
  Board(silent);
  const auto ackBoard = QuietBoard(silent);
  WriteImageFile(image, 300);
  Run fixed{board.get(), {}}, ack{ackBoard.get(), {"--pace", "ack"}};
  auto flash = [this](Run& run, const std::function<void(pid_t)>& whileRunning = nullptr) {
    std::vector<std::string> args = {kCli, "flash", "--port", run.board->path()};
    args.insert(args.end(), run.pace.begin(), run.pace.end());
    args.push_back(image);
    const auto start = Clock::now();
    run.result = RunProcess(args, whileRunning);
    run.took = Clock::now() - start;
  };
  // The second program starts once the first has its pipes to itself: neither then holds
  // the other's output open, which would stretch the other's run as seen from here.
  std::thread ackRun;
  flash(fixed, [&](pid_t) { ackRun = std::thread([&] { flash(ack); }); });
  ackRun.join();

  for (const Run* run : {&fixed, &ack}) {
    SCOPED_TRACE(run->pace.empty() ? "fixed" : "ack");
    const ProcessResult& r = run->result;
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(r.out.ends_with(Utf8(boot::kAnswerRejected))) << r.out;
    EXPECT_NE(r.err.find("nothing came back to iap_down"), std::string::npos) << r.err;
    EXPECT_GE(run->took, std::chrono::milliseconds(boot::kAnswerDeadlineMs));
    EXPECT_EQ(run->board->packetsReceived(), 0);
  }
}

// A rack of boards from one command: one board's failure stops none of the others, and the
// table and the report say which.
TEST_F(CliTest, GangFlashingReportsEveryBoardAndTheFailingOnesStatus) {
  std::vector<std::unique_ptr<board::VirtualBoard>> boards;
  boards.push_back(QuietBoard());
  boards.push_back(QuietBoard(Faults([](auto& o) { o.wrongReplyAtPacket = 5; })));
  boards.push_back(QuietBoard());
  const std::string content = WriteImageFile(image, 20000);
  const std::string report = TestTempPath(".json");
  std::vector<std::string> args = {kCli, "flash", "--pace", "ack", "--report", report};
  for (const auto& b : boards) args.insert(args.end(), {"--port", b->path()});
  args.push_back(image);
  ProcessResult r = RunProcess(args);

  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(boards[0]->lastImage(), content);
  EXPECT_EQ(boards[2]->lastImage(), content);
  EXPECT_EQ(boards[1]->lastImage(), "");
  // Each board's log, behind its port's name.
  for (const auto& b : boards)
    EXPECT_NE(r.out.find("[" + b->path() + "] " + Utf8(boot::kAckPaceNote)), std::string::npos);
  EXPECT_NE(r.out.find("[" + boards[1]->path() + "] " + Utf8(boot::kFullPacketFailed)),
            std::string::npos)
      << r.out;

  std::istringstream table(r.err);
  std::vector<std::string> rows;
  for (std::string line; std::getline(table, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << r.err;
  EXPECT_EQ(rows[0].find("port"), 0u);
  EXPECT_NE(rows[1].find("success"), std::string::npos);
  EXPECT_NE(rows[1].find("20000/20000"), std::string::npos);
  EXPECT_NE(rows[2].find("full-packet-reply-wrong"), std::string::npos);
  EXPECT_NE(rows[2].find("512/20000"), std::string::npos);  // four packets acknowledged
  EXPECT_NE(rows[3].find("success"), std::string::npos);

  const auto json = nlohmann::json::parse(ReadFile(report));
  std::remove(report.c_str());
  EXPECT_EQ(json["status"], 6);
  EXPECT_EQ(json["pace"], "ack");
  EXPECT_EQ(json["image"]["bytes"], 20000);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sys::Crc32(content)));
  ASSERT_EQ(json["boards"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& b = json["boards"][i];
    EXPECT_EQ(b["port"], boards[static_cast<std::size_t>(i)]->path());
    EXPECT_EQ(b["outcome"], i == 1 ? "full-packet-reply-wrong" : "success");
    EXPECT_EQ(b["status"], i == 1 ? 6 : 0);
    EXPECT_EQ(b["bytes"], i == 1 ? 512 : 20000);
    EXPECT_EQ(b["crc32"], crc);
    EXPECT_EQ(b["pace"], "ack");
    EXPECT_LE(b["start"].get<std::string>(), b["end"].get<std::string>());
  }
}

// A report that cannot be written stops the run before any board is touched; a port that
// does not open is one board's failure, not the gang's.
TEST_F(CliTest, GangFlashingRefusesAnUnwritableReportAndCarriesOnPastAMissingPort) {
  Board();
  WriteImageFile(image, 300);
  ProcessResult refused = RunProcess(
      {kCli, "flash", "--report", "/nonexistent/folder/r.json", "--port", board->path(), image});
  EXPECT_EQ(refused.status, 5);
  EXPECT_NE(refused.err.find("cannot write the report"), std::string::npos) << refused.err;
  EXPECT_TRUE(CommandsSoFar().empty());

  ProcessResult r =
      RunProcess({kCli, "flash", "--port", "/nonexistent/tty", "--port", board->path(), image});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(board->lastImage(), ImageBytes(300));
  EXPECT_NE(r.err.find("port-not-opened"), std::string::npos) << r.err;

  ProcessResult twice =
      RunProcess({kCli, "flash", "--port", board->path(), "--port", board->path(), image});
  EXPECT_EQ(twice.status, 2);
}

// A repeated option takes one value each time: the image and the options may come in any
// order after the ports, and the image is never taken for one more port.
struct ArgumentOrderRow {
  const char* name;
  std::vector<std::string> args;  // after "flash"; "{port}" stands for the board's, "{image}"
                                  // for the image
  int status;
};
void PrintTo(const ArgumentOrderRow& r, std::ostream* os) {
  *os << r.name;
}

class CliArgumentOrder : public CliTest, public ::testing::WithParamInterface<ArgumentOrderRow> {};

TEST_P(CliArgumentOrder, TakesTheImageWhereverItStands) {
  Board();
  WriteImageFile(image, 300);
  std::vector<std::string> args = {kCli, "flash"};
  for (std::string a : GetParam().args) {
    for (const auto& [field, value] : {std::pair{"{port}", board->path()}, {"{image}", image}})
      if (const auto at = a.find(field); at != std::string::npos)
        a.replace(at, std::string_view(field).size(), value);
    args.push_back(a);
  }
  const ProcessResult r = RunProcess(args);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(board->lastImage(), ImageBytes(300)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliArgumentOrder,
    ::testing::Values(
        ArgumentOrderRow{
            "AnOptionAfterTheImage", {"--port", "{port}", "{image}", "--baud", "57600"}, 0},
        ArgumentOrderRow{"TheImageFirst", {"{image}", "--port", "{port}", "--pace", "ack"}, 0},
        // The port that does not exist fails alone; the board is flashed.
        ArgumentOrderRow{
            "TwoPortsThenTheImageThenAnOption",
            {"--port", "/nonexistent/tty", "--port", "{port}", "{image}", "--baud", "57600"},
            3},
        ArgumentOrderRow{"PortsWithEqualsSigns",
                         {"--port=/nonexistent/tty", "--port={port}", "{image}", "--pace", "ack"},
                         3}),
    RowName());

// A terminal as far as tarvo-cli's display drives it: text, CR, LF, and the escapes that go
// up, blank the rest of a line and blank the rest of the screen. Lines are as wide as their
// text; any other escape fails the test, so that nothing passes for drawn that a terminal
// would draw otherwise.
class Screen {
 public:
  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\033') {
        // ESC [, a count, and the letter that says what to do.
        const bool csi = i + 1 < bytes.size() && bytes[i + 1] == '[';
        std::size_t end = i + (csi ? 2 : 1);
        int n = 0;
        bool given = false;
        for (; end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])); ++end) {
          n = n * 10 + (bytes[end] - '0');
          given = true;
        }
        const char final = end < bytes.size() ? bytes[end] : '\0';
        if (!csi || (final != 'A' && final != 'K' && final != 'J') || (final != 'A' && n != 0)) {
          ADD_FAILURE() << "an escape the display does not use: "
                        << ::testing::PrintToString(std::string(bytes.substr(i, end + 1 - i)));
        } else if (final == 'A') {
          row_ = std::max(0, row_ - (given ? n : 1));
        } else {
          Line().resize(std::min(Line().size(), column_));
          if (final == 'J') rows_.resize(static_cast<std::size_t>(row_) + 1);
        }
        i = end;
      } else {
        std::string& line = Line();
        if (line.size() <= column_) line.resize(column_ + 1, ' ');
        line[column_++] = c;
      }
    }
  }

  // The screen's lines as they stand, without the blanks at their ends.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = rows_;
    for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
    return lines;
  }

 private:
  std::string& Line() {
    if (rows_.size() <= static_cast<std::size_t>(row_))
      rows_.resize(static_cast<std::size_t>(row_) + 1);
    return rows_[static_cast<std::size_t>(row_)];
  }

  std::vector<std::string> rows_;
  int row_ = 0;
  std::size_t column_ = 0;
};

// Runs a program with standard output and standard error on a terminal of the test's own,
// as a user's shell runs it, and collects every byte the terminal was given.
ProcessResult RunOnTerminal(const std::vector<std::string>& args) {
  board::Pty terminal;
  // A terminal's usual output: LF goes to the start of the next line.
  termios t{};
  const int slave = ::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ProcessResult r;
  if (slave < 0 || tcgetattr(slave, &t) != 0) return r;
  t.c_oflag |= OPOST | ONLCR;
  tcsetattr(slave, TCSANOW, &t);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int none = ::open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(slave);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd p{terminal.master(), POLLIN, 0};
    // Once the program has ended, what it wrote is all there: read until none is left.
    if (poll(&p, 1, ended ? 0 : 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = ::read(terminal.master(), buf, sizeof buf);
      if (n > 0) {
        r.err.append(buf, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (ended) break;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Every stretch of `written` that begins "tarvo-cli: ", up to its line's end.
std::vector<std::string> Messages(const std::string& written) {
  std::vector<std::string> messages;
  for (std::size_t at = written.find("tarvo-cli: "); at != std::string::npos;
       at = written.find("tarvo-cli: ", at + 1))
    messages.push_back(written.substr(at, written.find_first_of("\r\n\033", at) - at));
  return messages;
}

// A gang on a terminal: the boards' messages come while the progress lines beneath them are
// redrawn, and each stays on the screen whole, once, above them.
TEST_F(CliTest, AGangOnATerminalKeepsEveryBoardsMessageAboveItsProgress) {
  board::Pty heldPty;
  const DeviceHolder holder(heldPty.slavePath());
  board::BoardOptions other;
  other.banner = "app: started, image 300 bytes, crc32 0badc0de";
  std::vector<std::unique_ptr<board::VirtualBoard>> boards;
  boards.push_back(QuietBoard());
  boards.push_back(QuietBoard(other));
  const std::string content = WriteImageFile(image, 300);
  const std::string missing = "/nonexistent/tty";
  const std::string held = heldPty.slavePath();
  const std::string unconfirmed = boards[1]->path();
  const ProcessResult r =
      RunOnTerminal({kCli, "flash", "--expect", "image {size} bytes, crc32 {crc32}",
                     "--expect-timeout", "1", "--port", missing, "--port", held, "--port",
                     boards[0]->path(), "--port", unconfirmed, image});
  EXPECT_EQ(r.status, cli::kNotConfirmed) << r.err;  // the gang's worst
  ASSERT_NE(r.err.find("\033["), std::string::npos) << "no progress drawn: " << r.err;

  Screen screen;
  screen.Feed(r.err);
  const std::vector<std::string> lines = screen.Lines();
  std::string shown;
  for (const std::string& line : lines) shown += line + '\n';
  const std::vector<std::string> messages = Messages(r.err);
  ASSERT_EQ(messages.size(), 3u) << r.err;
  for (const std::string& message : messages)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1) << message << "\n" << shown;
  const auto said = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  };
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.starts_with("tarvo-cli: cannot open the port " + missing + ": ");
  })) << r.err;
  EXPECT_TRUE(said("tarvo-cli: cannot open the port " + held +
                   ": it is in use by another program (process " + std::to_string(holder.pid()) +
                   ", sleep)"))
      << r.err;
  EXPECT_TRUE(said("tarvo-cli: [" + unconfirmed +
                   "] the application did not confirm within 1 s: no line held \"image 300 "
                   "bytes, crc32 " +
                   sys::Crc32Text(content) + "\"; the last line received: " + *other.banner))
      << r.err;
  // The progress lines' last drawing is below every message, one line per board.
  const auto lastMessage = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
    return l.starts_with("tarvo-cli: ");
  });
  const auto firstProgress = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with(missing + " ");
  });
  ASSERT_NE(firstProgress, lines.end()) << shown;
  EXPECT_LT(lines.rend() - lastMessage - 1, firstProgress - lines.begin()) << shown;
  for (const std::string& port : {missing, held, boards[0]->path(), unconfirmed})
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.starts_with(port + " ") &&
                                     (l.ends_with("  done") || l.ends_with("  failed"));
                            }),
              1)
        << port << "\n"
        << shown;
}

// A report that cannot be written at the end (here a file-size limit of nothing) is not
// left behind empty: the board's image is in, the status says the file failed.
TEST_F(CliTest, AReportThatCannotBeWrittenLeavesNoFile) {
  Board();
  WriteImageFile(image, 300);
  const std::string report = TestTempPath(".json");
  ProcessResult r = RunProcess({"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\"", kCli, "flash",
                                "--report", report, "--port", board->path(), image});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("tarvo-cli: cannot write the report " + report), std::string::npos) << r.err;
  EXPECT_EQ(board->lastImage(), ImageBytes(300));
  EXPECT_NE(::access(report.c_str(), F_OK), 0);
}

// A report named as the image, however spelt (as given, through a link, with a detour), or
// as the port, is refused before the port is touched, and the firmware stays as it was.
TEST_F(CliTest, AReportThatIsAnInputIsRefusedAndTheImageKept) {
  Board();
  WriteImageFile(image, 300);
  const std::string link = TestTempPath(".link");
  ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
  const std::string folder = image.substr(0, image.rfind('/'));
  const std::string name = image.substr(image.rfind('/') + 1);
  const std::pair<std::string, std::string> rows[] = {
      {image, "is the image " + image},
      {link, "is the image " + image},
      {folder + "/./" + name, "is the image " + image},
      {board->path(), "is the port " + board->path()}};
  for (const auto& [report, said] : rows) {
    ProcessResult r =
        RunProcess({kCli, "flash", "--report", report, "--port", board->path(), image});
    EXPECT_EQ(r.status, 5) << report;
    EXPECT_EQ(r.err, "tarvo-cli: the report " + report + " " + said + "; nothing was started\n");
    EXPECT_EQ(ReadFile(image), ImageBytes(300)) << report;
  }
  EXPECT_TRUE(CommandsSoFar().empty());
  std::remove(link.c_str());
}

// A board's bytes reach the user's terminal only as text: no escape sequence, no C1 control.
TEST(CliConsole, ShowsControlCharactersOtherThanLineEndsAndTabsEscaped) {
  const std::pair<std::string_view, std::string> rows[] = {
      {"\x1B[2Jcleared", "\\x1B[2Jcleared"},
      {"a\tb\r\nc\rd\n", "a\tb\nc\rd\n"},
      {std::string_view("\0\x07\x08\x7F", 4), "\\x00\\x07\\x08\\x7F"},
      {"\u0085\u009B", "\\x85\\x9B"},                    // C1, which UTF-8 writes as two bytes
      {"\xB4\xAE\xBF\xDA", "\xE4\xB8\xB2\xE5\x8F\xA3"},  // "串口" in GB18030, as UTF-8
  };
  for (const auto& [board, shown] : rows) EXPECT_EQ(cli::ForConsole(board), shown);
}

// The same through the program: a board whose answer to "iap_down" holds escape sequences.
TEST_F(CliTest, FlashShowsTheBoardsAnswerEscaped) {
  board::Pty line;
  std::atomic<bool> done{false};
  std::thread far([&] {
    std::string heard;
    char buffer[256];
    while (!done && heard.find("iap_down\r\n") == std::string::npos) {
      pollfd p{line.master(), POLLIN, 0};
      if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
        if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
      }
    }
    line.WriteAll("\x1B]0;owned\x07\x1B[2J ready....\r\n");  // 26 bytes, as the answer must be
    // The answer was taken once the first packet comes; nothing here takes packets, so the
    // hang-up ends the run.
    WaitUntil(
        [&] {
          pollfd p{line.master(), POLLIN, 0};
          return ::poll(&p, 1, 0) > 0 && ::read(line.master(), buffer, sizeof buffer) > 0;
        },
        20000);
    line.CloseMaster();
  });
  WriteImageFile(image, 300);
  ProcessResult r = RunProcess({kCli, "flash", "--port", line.slavePath(), image});
  done = true;
  far.join();
  EXPECT_NE(r.out.find(Utf8(boot::kAnswerPrefix) + "\\x1B]0;owned\\x07\\x1B[2J ready....\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos) << r.out;
}

// The report's outcomes as the README lists them: every name a board's ending can have, and
// no other.
TEST(CliReadme, ListsEveryOutcomeOfTheReport) {
  const std::string readme = ReadFile(TARVO_README_PATH);
  const std::size_t at = readme.find("outcome (`");
  ASSERT_NE(at, std::string::npos);
  const std::string list = readme.substr(at, readme.find(')', at) - at);
  std::set<std::string> listed;
  const std::regex name("`([a-z-]+)`");
  for (auto m = std::sregex_iterator(list.begin(), list.end(), name); m != std::sregex_iterator();
       ++m)
    listed.insert((*m)[1]);
  std::set<std::string> names = {std::string(cli::kNotOpenedName),
                                 std::string(cli::kNotConfirmedName)};
  for (const cli::OutcomeRow& row : cli::kOutcomes) names.insert(std::string(row.name));
  EXPECT_EQ(listed, names) << list;
}

TEST_F(CliTest, DemoChecksTheImageArrivedUnchanged) {
  ProcessResult r = RunProcess({kCli, "demo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("identical"), std::string::npos) << r.out;
}

#ifdef TARVO_MAN_DIR
// A page's text as man shows it, near enough: its fonts and escapes dropped.
std::string PageText(const std::string& page) {
  ProcessResult r = RunProcess({"/bin/gzip", "-dc", std::string(TARVO_MAN_DIR "/") + page});
  EXPECT_EQ(r.status, 0) << page << ": " << r.err;
  std::string text = std::regex_replace(r.out, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}
#endif

// Where a table is written down for people: each listing must say what the program's table
// says, row by row and in its order.
class CliListing : public ::testing::TestWithParam<Listing> {};

TEST_P(CliListing, HoldsEveryRowOfItsTableInOrder) {
#ifndef TARVO_MAN_DIR
  if (GetParam().manualPage)
    GTEST_SKIP() << "no manual pages in this build (help2man was not found)";
#endif
  const std::string text = GetParam().text();
  EXPECT_EQ(RowsOf(text, GetParam().heading, GetParam().rowPattern), GetParam().table()) << text;
}

ListingRows StatusRows() {
  return TableRows(cli::kStatuses);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CliListing,
    ::testing::Values(Listing{"Readme", [] { return ReadFile(TARVO_README_PATH); },
                              "| status | meaning |", kReadmeStatusRow, StatusRows},
                      Listing{"Help",
                              [] {
                                return RunProcess({kCli, "--help"}).out;
                              },
                              "Exit status:", kHelpStatusRow, StatusRows},
                      // What the Windows zip and installer carry, made as scripts/windows.sh
                      // makes it.
                      Listing{"ReadmeWindows",
                              [] {
                                const std::string root = TARVO_SOURCE_DIR;
                                return RunProcess(
                                           {"/bin/bash", root + "/scripts/readme-windows.sh",
                                            root + "/resources/windows/README-Windows.txt.in", "0",
                                            kCli})
                                    .out;
                              },
                              "Exit statuses of tarvo-cli.exe", kHelpStatusRow, StatusRows}),
    RowName());

// The monitor's manual page with help2man's items (".TP", the key, what it does) as the
// help's lines, and each section ended by an empty line.
std::string MonitorPageKeys() {
#ifdef TARVO_MAN_DIR
  std::string page = PageText("tarvo-cli-monitor.1.gz");
  page = std::regex_replace(page, std::regex("\n\\.SH "), "\n\n.SH ");
  return std::regex_replace(page, std::regex("\\.TP\n([^\n]*)\n"), "  $1  ");
#else
  return std::string();
#endif
}

// The monitor's keys after Ctrl+]; what `?` prints is held to the same table in
// monitor_test.cpp.
INSTANTIATE_TEST_SUITE_P(
    MonitorKeys, CliListing,
    ::testing::Values(Listing{"Readme", [] { return ReadFile(TARVO_README_PATH); },
                              "  | key | does |", R"(  \| `?([^`|]+?)`? \| (.+) \|)",
                              MonitorKeyRows},
                      Listing{"Help",
                              [] {
                                return RunProcess({kCli, "monitor", "--help"}).out;
                              },
                              std::string(cli::kMonitorKeysHeading), kKeyLinePattern,
                              MonitorKeyRows},
                      Listing{"ManualPage", MonitorPageKeys, ".SH \"KEYS AFTER CTRL+]\"",
                              kKeyLinePattern, MonitorKeyRows, true}),
    RowName());

// Each subcommand's help and manual page hold its options, and point to the status table
// rather than repeat it; the monitor's also list its keys.
struct SubcommandRow {
  const char* name;
  std::vector<std::string> options;
  bool keys = false;  // the monitor's keys after Ctrl+]
};
void PrintTo(const SubcommandRow& r, std::ostream* os) {
  *os << r.name;
}

const std::vector<std::string> kPortAndLine = {"-p,--port",   "-b,--baud", "--data-bits",
                                               "--stop-bits", "--parity",  "--flow"};
std::vector<std::string> PortAnd(std::vector<std::string> more) {
  more.insert(more.begin(), kPortAndLine.begin(), kPortAndLine.end());
  return more;
}

class CliSubcommand : public ::testing::TestWithParam<SubcommandRow> {};

TEST_P(CliSubcommand, HelpHoldsItsOptionsAndPointsToTheStatusTable) {
  ProcessResult r = RunProcess({kCli, GetParam().name, "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  for (const std::string& option : GetParam().options)
    EXPECT_NE(r.out.find(option), std::string::npos) << option << " in\n" << r.out;
  EXPECT_EQ(r.out.find(cli::kMonitorKeysHeading) != std::string::npos, GetParam().keys) << r.out;
  EXPECT_NE(r.out.find(cli::kStatusPointer), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Exit status:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(cli::kStatuses[4].meaning), std::string::npos) << r.out;
}

TEST_P(CliSubcommand, ManualPageHoldsItsOptionsAndPointsToTheStatusTable) {
#ifndef TARVO_MAN_DIR
  GTEST_SKIP() << "no manual pages in this build (help2man was not found)";
#else
  const std::string text = PageText("tarvo-cli-" + std::string(GetParam().name) + ".1.gz");
  for (const std::string& option : GetParam().options)
    EXPECT_NE(text.find(option), std::string::npos) << option << " in\n" << text;
  EXPECT_EQ(text.find(".SH \"KEYS AFTER CTRL+]\"") != std::string::npos, GetParam().keys) << text;
  EXPECT_NE(text.find(".SH \"EXIT STATUSES\"\nSee tarvo-cli --help or man tarvo-cli"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(cli::kStatuses[4].meaning), std::string::npos) << text;
  EXPECT_NE(text.find(".BR tarvo-cli (1)"), std::string::npos) << text;
#endif
}

const SubcommandRow kSubcommands[] = {
    {"list", {"-p,--port", "--all"}},
    {"flash",
     PortAnd({"--pace", "--reply-timeout", "--min-gap", "--report", "--expect", "--expect-timeout",
              "--watch", "--port-glob", "--include-present", "--count", "FILE",
              // what FILE may be
              "raw bytes, or Intel HEX or Motorola S-record, converted"})},
    {"jump-to-iap", kPortAndLine},
    {"jump-to-app", kPortAndLine},
    {"set-flag", kPortAndLine},
    {"clear-flag", kPortAndLine},
    {"monitor",
     PortAnd({"--capture", "--append", "--overwrite", "--capture-timestamps", "--encoding", "--hex",
              "--timestamps", "--local-echo", "--map", "--pass-ctrl-c", "--reconnect",
              "--receive-dir"}),
     true},
    {"send", PortAnd({"--protocol", "--report", "FILE"})},
    {"receive", PortAnd({"--protocol", "--report", "--dir", "--output", "--overwrite"})},
    {"demo", {}},
};
// Test names take no hyphen: jump-to-iap is JumpToIap.
INSTANTIATE_TEST_SUITE_P(Each, CliSubcommand, ::testing::ValuesIn(kSubcommands),
                         [](const ::testing::TestParamInfo<SubcommandRow>& info) {
                           std::string name;
                           bool upper = true;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (*c != '-')
                               name += upper ? static_cast<char>(std::toupper(*c)) : *c;
                             upper = *c == '-';
                           }
                           return name;
                         });

#ifdef TARVO_MAN_DIR
TEST(CliManualPage, HoldsTheStatusTableAndNamesEverySubcommandsPage) {
  const std::string text = PageText("tarvo-cli.1.gz");
  EXPECT_NE(text.find(".SH \"EXIT STATUS\""), std::string::npos) << text;
  for (const auto& row : cli::kStatuses)
    EXPECT_NE(text.find(".TP\n" + std::to_string(row.code) + "\n" + std::string(row.meaning)),
              std::string::npos)
        << row.code << " in\n"
        << text;
  for (const auto& sub : kSubcommands)
    EXPECT_NE(text.find(".BR tarvo-cli-" + std::string(sub.name) + " (1)"), std::string::npos)
        << sub.name;
}
#endif

}  // namespace
