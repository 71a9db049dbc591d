// tarvo-cli flash through a bootloader that takes its image as a file: the virtual board's
// YMODEM and XMODEM menus, one board, a gang and a station, and lrzsz's rb behind a shell,
// with --enter starting the receiver and --expect confirming what the application says.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/block_receiver.h"
#include "board/pty.h"
#include "board/virtual_board.h"
#include "cli/common/status.h"
#include "run_process.h"
#include "support.h"
#include "system/crc32.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;
const std::string kExpect = "image {size} bytes, crc32 {crc32}";

std::string Confirmed(const std::string& held) {
  return "The application confirmed: app: started, image " + std::to_string(held.size()) +
         " bytes, crc32 " + sys::Crc32Text(held);
}

// What an XMODEM board holds of an image: padded with SUB to whole blocks.
std::string Padded(const std::string& image, std::size_t block) {
  std::string padded = image;
  padded.resize((image.size() + block - 1) / block * block, static_cast<char>(xfer::kSub));
  return padded;
}

class FlashProtocol : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(image.c_str()); }

  board::VirtualBoard& Board(board::BootProtocol protocol, board::BoardOptions o = {}) {
    o.protocol = protocol;
    boards.push_back(QuietBoard(std::move(o)));
    return *boards.back();
  }
  ProcessResult Flash(std::vector<std::string> extra) {
    std::vector<std::string> args = {kCli, "flash"};
    for (const auto& b : boards) args.insert(args.end(), {"--port", b->path()});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    return RunProcess(args);
  }

  std::string image = TestTempPath(".bin");
  std::vector<std::unique_ptr<board::VirtualBoard>> boards;
};

struct ProtocolRow {
  const char* name;
  board::BootProtocol board;
  std::string protocol;
  std::size_t size;
  std::size_t block;  // XMODEM's padding; 0: the image exactly
};
void PrintTo(const ProtocolRow& r, std::ostream* os) {
  *os << r.name;
}

class FlashByProtocol : public FlashProtocol, public ::testing::WithParamInterface<ProtocolRow> {};

// The key that starts the receiver, the image as a file, and the application's banner naming
// what the board holds.
TEST_P(FlashByProtocol, TheBoardHoldsTheImageAndTheApplicationConfirmsIt) {
  const ProtocolRow& row = GetParam();
  board::VirtualBoard& b = Board(row.board);
  const std::string content = WriteImageFile(image, row.size);
  const ProcessResult r =
      Flash({"--protocol", row.protocol, "--enter", "\\r1", "--expect", kExpect});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string held = row.block ? Padded(content, row.block) : content;
  EXPECT_TRUE(b.lastImage() == held) << b.lastImage().size();
  EXPECT_NE(r.err.find(Confirmed(held)), std::string::npos) << r.err;
  // The summary tells what went on the line.
  EXPECT_NE(r.err.find("Sent " + std::to_string(held.size()) + " bytes"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlashByProtocol,
    ::testing::Values(ProtocolRow{"Ymodem0", board::BootProtocol::Ymodem, "ymodem", 0, 0},
                      ProtocolRow{"Ymodem1", board::BootProtocol::Ymodem, "ymodem", 1, 0},
                      ProtocolRow{"Ymodem1025", board::BootProtocol::Ymodem, "ymodem", 1025, 0},
                      ProtocolRow{"Ymodem200K", board::BootProtocol::Ymodem, "ymodem", 200000, 0},
                      ProtocolRow{"Xmodem1K1", board::BootProtocol::Xmodem, "xmodem-1k", 1, 1024},
                      ProtocolRow{"Xmodem1K3000", board::BootProtocol::Xmodem, "xmodem-1k", 3000,
                                  1024},
                      ProtocolRow{"Xmodem129", board::BootProtocol::Xmodem, "xmodem", 129, 128},
                      ProtocolRow{"XmodemWhole", board::BootProtocol::Xmodem, "xmodem", 256, 128}),
    RowName());

// A HEX file goes as the binary it stands for, named as a .bin.
TEST_F(FlashProtocol, AHexImageGoesConverted) {
  board::VirtualBoard& b = Board(board::BootProtocol::Ymodem, {.keepHeard = true});
  image = TestTempPath(".hex");
  WriteFile(image,
            ":0400000001020304F2\r\n"
            ":00000001FF\r\n");
  const ProcessResult r = Flash({"--protocol", "ymodem", "--enter", "1", "--expect", kExpect});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(b.lastImage(), "\x01\x02\x03\x04");
  const std::string name = std::filesystem::path(image).stem().string() + ".bin";
  EXPECT_NE(b.heard().find(name + std::string(1, '\0') + "4"), std::string::npos);
}

struct EndingRow {
  const char* name;
  board::BoardOptions faults;
  std::vector<std::string> extra;
  int status;
  std::string outcome;
  std::string errHas;
};
void PrintTo(const EndingRow& r, std::ostream* os) {
  *os << r.name;
}

class FlashProtocolEndings : public FlashProtocol,
                             public ::testing::WithParamInterface<EndingRow> {};

// Each way a transfer ends early has its status, its line and its name in the report; the
// board keeps no image.
TEST_P(FlashProtocolEndings, HaveTheirStatusLineAndName) {
  const EndingRow& row = GetParam();
  board::VirtualBoard& b = Board(board::BootProtocol::Ymodem, row.faults);
  WriteImageFile(image, 5000);
  const std::string report = TestTempPath(".json");
  std::vector<std::string> extra = {"--protocol", "ymodem", "--report", report};
  extra.insert(extra.end(), row.extra.begin(), row.extra.end());
  const ProcessResult r = Flash(extra);
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
  EXPECT_TRUE(b.lastImage().empty());
  const auto json = nlohmann::json::parse(ReadFile(report));
  std::remove(report.c_str());
  EXPECT_EQ(json["protocol"], "ymodem");
  ASSERT_EQ(json["boards"].size(), 1u);
  EXPECT_EQ(json["boards"][0]["outcome"], row.outcome);
  EXPECT_EQ(json["boards"][0]["status"], row.status);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlashProtocolEndings,
    ::testing::Values(EndingRow{"TheBoardCancels",
                                {.cancelAtBlock = 3},
                                {"--enter", "1"},
                                cli::kTransferFailed,
                                "receiver-cancelled",
                                "tarvo-cli: the transfer failed: the receiver cancelled"},
                      EndingRow{"TheLineGoes",
                                {.hangUpAtPacket = 3},
                                {"--enter", "1"},
                                cli::kPortFailed,
                                "port-lost",
                                "was lost"},
                      // Without the menu's key no receiver starts: the wait ends as the written
                      // protocol's wait for its answer does.
                      EndingRow{"NoEnter",
                                {},
                                {},
                                cli::kTransferFailed,
                                "receiver-never-started",
                                "whether --enter starts the bootloader's receiver"}),
    RowName());

// --enter goes first with the written protocol too: a line the board takes before "iap".
TEST_F(FlashProtocol, EnterComesBeforeTheWrittenProtocolsCommands) {
  board::VirtualBoard& b = Board(board::BootProtocol::Iap);
  const std::string content = WriteImageFile(image, 300);
  const ProcessResult r = Flash({"--enter", "wake\\x21\\r\\n", "--pace", "ack"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> commands = b.commands();
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[0], "wake!");
  EXPECT_EQ(commands[1], "iap");
  EXPECT_TRUE(b.lastImage() == content);
}

// A stop in the middle cancels the transfer with CAN CAN, and ends as any flash's stop does.
TEST_F(FlashProtocol, AStopCancelsTheTransferOnTheLine) {
  board::VirtualBoard& b = Board(board::BootProtocol::Ymodem, {.keepHeard = true, .baud = 38400});
  WriteImageFile(image, 30000);
  const ProcessResult r =
      RunProcess({kCli, "flash", "--port", b.path(), "--protocol", "ymodem", "--enter", "1", image},
                 [&](pid_t pid) {
                   EXPECT_TRUE(WaitUntil([&] { return b.packetsReceived() >= 3; }, 20000));
                   ::kill(pid, SIGINT);
                 });
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("stopped by SIGINT after"), std::string::npos) << r.err;
  EXPECT_TRUE(WaitUntil([&] { return b.heard().find("\x18\x18") != std::string::npos; }));
  EXPECT_TRUE(b.lastImage().empty());
}

// A gang of three menu boards, one of which gives up: each board's own ending.
TEST_F(FlashProtocol, AGangOfThreeEachWithItsEnding) {
  Board(board::BootProtocol::Ymodem);
  Board(board::BootProtocol::Ymodem, {.cancelAtBlock = 2});
  Board(board::BootProtocol::Ymodem);
  const std::string content = WriteImageFile(image, 30000);
  const ProcessResult r = Flash({"--protocol", "ymodem", "--enter", "1", "--expect", kExpect});
  EXPECT_EQ(r.status, cli::kTransferFailed) << r.err;
  EXPECT_TRUE(boards[0]->lastImage() == content);
  EXPECT_EQ(boards[1]->lastImage(), "");
  EXPECT_TRUE(boards[2]->lastImage() == content);
  std::istringstream table(r.err.substr(r.err.find("port ")));
  std::vector<std::string> rows;
  for (std::string line; std::getline(table, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 4u) << r.err;
  EXPECT_NE(rows[1].find("success"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("receiver-cancelled"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("success"), std::string::npos) << rows[3];
}

// The far end as a board with a file system and a shell has it: a line typed there runs rb,
// whose bytes go through pipes (a pseudo-terminal's flush as rb ends would drop its last ACK,
// which a UART has sent by then), and the shell then says what arrived.
class RbShell {
 public:
  explicit RbShell(std::string folder) : folder_(std::move(folder)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RbShell() {
    stop_ = true;
    thread_.join();
  }
  const std::string& path() const { return pty_.slavePath(); }

 private:
  void Run() {
    std::string typed;
    char buffer[4096];
    // The command line, up to its line end.
    while (!stop_ && typed.find('\n') == std::string::npos) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n > 0) typed.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (stop_ || typed.substr(0, typed.find('\n')) != "rb") return;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // Made before the fork: the child of a process with threads may not allocate.
    const char* argv[] = {"rb", nullptr};
    const char* folder = folder_.c_str();
    const pid_t rb = fork();
    if (rb == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (::chdir(folder) != 0) _exit(126);
      execvp(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // What came behind the command line is rb's.
    typed.erase(0, typed.find('\n') + 1);
    if (!typed.empty()) (void)!::write(in[1], typed.data(), typed.size());
    pollfd p[2] = {{pty_.master(), POLLIN, 0}, {out[0], POLLIN, 0}};
    while (!stop_) {
      if (::poll(p, 2, 5) <= 0) continue;
      if (p[0].revents & POLLIN) {
        const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n > 0) (void)!::write(in[1], buffer, static_cast<std::size_t>(n));
      }
      if (p[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;  // rb has ended
        pty_.WriteAll(std::string_view(buffer, static_cast<std::size_t>(n)), &stop_);
      }
    }
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    waitpid(rb, &status, 0);
    std::uintmax_t got = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder_)) got += f.file_size();
    pty_.WriteAll("got " + std::to_string(got) + " bytes\r\n", &stop_);
  }

  std::string folder_;
  board::Pty pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// lrzsz's rb, started from the far end's shell by --enter; the shell's line after it names
// what arrived.
TEST_F(FlashProtocol, RbStartedFromAShellTakesTheImageWhole) {
  std::string folder = TestTempPath("_XXXXXX");
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string content = WriteImageFile(image, 40000);
  {
    RbShell shell(folder);
    const ProcessResult r =
        RunProcess({kCli, "flash", "--port", shell.path(), "--protocol", "ymodem", "--enter",
                    "rb\\n", "--expect", "got {size} bytes", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("The application confirmed: got 40000 bytes"), std::string::npos) << r.err;
  }
  const std::string received = folder + "/" + std::filesystem::path(image).filename().string();
  EXPECT_TRUE(ReadFile(received) == content);
  // Block 0 carried the image's modification time.
  const auto seconds = [](const std::string& path) {
    return std::chrono::floor<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path)))
        .time_since_epoch()
        .count();
  };
  EXPECT_EQ(seconds(received), seconds(image));
  std::filesystem::remove_all(folder);
}

// A station of menu boards, plugged in one after another: each flashed once and recorded.
TEST_F(FlashProtocol, AStationFlashesMenuBoardsAsTheyAppear) {
  std::string folder = TestTempPath("_XXXXXX");
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string report = folder + "/line.jsonl";
  const std::string content = WriteImageFile(image, 20000);
  const ProcessResult r = RunProcess(
      {kCli, "flash", "--watch", "--include-present", "--port-glob", folder + "/board*", "--count",
       "3", "--protocol", "ymodem", "--enter", "1", "--expect", kExpect, "--report", report, image},
      [&](pid_t) {
        for (int i = 0; i < 3; ++i) {
          board::BoardOptions o;
          o.link = folder + "/board" + std::to_string(i);
          Board(board::BootProtocol::Ymodem, o);
          // The next board comes once this one has its image, as a hand plugs them in turn.
          WaitUntil([&] { return !boards.back()->lastImage().empty(); }, 30000);
        }
      });
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& b : boards) EXPECT_TRUE(b->lastImage() == content) << b->path();
  std::istringstream lines(ReadFile(report));
  int records = 0;
  for (std::string line; std::getline(lines, line); ++records) {
    const auto rec = nlohmann::json::parse(line);
    EXPECT_EQ(rec["outcome"], "success") << line;
    EXPECT_EQ(rec["protocol"], "ymodem") << line;
    EXPECT_EQ(rec["confirmation"],
              "app: started, image 20000 bytes, crc32 " + sys::Crc32Text(content));
  }
  EXPECT_EQ(records, 3);
  boards.clear();
  std::filesystem::remove_all(folder);
}

// The written protocol's pace options mean nothing to a file transfer: said, and the run goes
// on.
TEST_F(FlashProtocol, ThePacesOptionsAreSaidToBeTheWrittenProtocols) {
  board::VirtualBoard& b = Board(board::BootProtocol::Ymodem);
  const std::string content = WriteImageFile(image, 100);
  const ProcessResult r = Flash({"--protocol", "ymodem", "--enter", "1", "--pace", "ack"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: --pace, --reply-timeout and --min-gap apply to --protocol iap "
                       "only"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(b.lastImage() == content);
}

}  // namespace
