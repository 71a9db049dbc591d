// tarvo-cli's flashing station against virtual boards whose links appear and go in a folder
// of the test's own, as boards plugged into a production line's adapters do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "board/virtual_board.h"
#include "cli/common/status.h"
#include "run_process.h"
#include "serial/device_watcher.h"
#include "support.h"
#include "system/crc32.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

int IapDowns(const board::VirtualBoard& board) {
  int n = 0;
  for (const auto& c : board.commands()) n += c == "iap_down";
  return n;
}

// Whether a signal sent to `pid` has been taken by its handler: no longer pending.
bool Delivered(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const unsigned long long bit = 1ull << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      if (std::stoull(line.substr(7), nullptr, 16) & bit) return false;
  }
  return true;
}

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = TestTempPath("_XXXXXX");
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    image = folder + "/fw.bin";
    report = folder + "/line.jsonl";
  }
  void TearDown() override {
    boards.clear();
    std::filesystem::remove_all(folder);
  }

  std::string Link(int i) const { return folder + "/board" + std::to_string(i); }
  // A board plugged in: a new device whose link appears in the folder.
  board::VirtualBoard& Plug(int i, board::BoardOptions o = {}) {
    o.link = Link(i);
    return *boards.emplace_back(QuietBoard(std::move(o)));
  }
  std::vector<std::string> Station(std::vector<std::string> extra) const {
    std::vector<std::string> args = {kCli,  "flash",       "--watch",          "--pace",
                                     "ack", "--port-glob", folder + "/board*", "--report",
                                     report};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    return args;
  }
  std::vector<nlohmann::json> Records() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(ReadFile(report));
    for (std::string line; std::getline(lines, line);)
      records.push_back(nlohmann::json::parse(line));
    return records;
  }
  std::string Crc() const {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sys::Crc32(content)));
    return crc;
  }

  std::string folder, image, report, content;
  std::vector<std::unique_ptr<board::VirtualBoard>> boards;
};

// Five boards plugged in at random times within ten seconds, one failing at packet 3 and one
// pulled after its flash and plugged in again: every appearance flashed exactly once, and the
// outcome lines, totals and JSON lines say so.
TEST_F(StationTest, FlashesEachBoardOncePerAppearanceAndRecordsIt) {
  content = WriteImageFile(image, 1000);
  std::mt19937 random(26);
  std::vector<int> at(5);
  for (int& ms : at) ms = std::uniform_int_distribution<int>(0, 9999)(random);
  std::sort(at.begin(), at.end());
  constexpr int kFailing = 2, kReplugged = 4;
  std::unique_ptr<board::VirtualBoard> pulled;

  const ProcessResult r =
      RunProcess(Station({"--include-present", "--count", "6", "--expect",
                          "image {size} bytes, crc32 {crc32}"}),
                 [&](pid_t) {
                   const auto start = std::chrono::steady_clock::now();
                   for (int i = 0; i < 5; ++i) {
                     // The plugging hand's own schedule, not a wait for the program.
                     std::this_thread::sleep_until(start + std::chrono::milliseconds(at[i]));
                     board::BoardOptions o;
                     if (i == kFailing) o.wrongReplyAtPacket = 3;
                     Plug(i, o);
                   }
                   ASSERT_TRUE(WaitUntil(
                       [&] {
                         for (const auto& rec : Records())
                           if (rec["port"] == Link(kReplugged)) return true;
                         return false;
                       },
                       30000));
                   pulled = std::move(boards[kReplugged]);
                   boards.erase(boards.begin() + kReplugged);
                   EXPECT_EQ(pulled->lastImage(), content);
                   pulled.reset();  // its link goes, its line hangs up
                   Plug(kReplugged);
                 });

  EXPECT_EQ(r.status, cli::kFullPacketReply) << r.err;
  ASSERT_EQ(boards.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const board::VirtualBoard& b = *boards[static_cast<std::size_t>(i)];
    EXPECT_EQ(IapDowns(b), 1) << Link(i);
    EXPECT_EQ(b.lastImage(), i == kFailing ? "" : content) << Link(i);
  }
  std::map<std::string, int> flashes;
  const auto records = Records();
  ASSERT_EQ(records.size(), 6u) << ReadFile(report);
  for (const auto& rec : records) {
    const std::string port = rec["port"];
    ++flashes[port];
    const bool failing = port == Link(kFailing);
    EXPECT_EQ(rec["outcome"], failing ? "full-packet-reply-wrong" : "success") << port;
    EXPECT_EQ(rec["status"], failing ? cli::kFullPacketReply : 0) << port;
    EXPECT_EQ(rec["bytes"], failing ? 256 : 1000) << port;
    EXPECT_EQ(rec["crc32"], Crc());
    EXPECT_EQ(rec["confirmation"],
              failing ? nlohmann::json()
                      : nlohmann::json("app: started, image 1000 bytes, crc32 " + Crc()));
    EXPECT_EQ(rec["image"], image);
    EXPECT_FALSE(rec["host"].get<std::string>().empty());
    EXPECT_TRUE(rec.contains("version") && rec.contains("serial_number") && rec.contains("start"));
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flashes[Link(i)], i == kReplugged ? 2 : 1) << Link(i);

  // A line for the operator per board as it ends, and the totals at the end.
  std::istringstream out(r.out);
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines)
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\d\d:\d\d:\d\d  \S+/board\d  -  (success|full-packet-reply-wrong \(status 6\))  \d+\.\d s)")))
        << line;
  EXPECT_EQ(lines, 6) << r.out;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(\nfull-packet-reply-wrong +1\nsuccess +5\ntotal +6\n)")))
      << r.err;
}

struct PresentRow {
  const char* name;
  bool include;
};
void PrintTo(const PresentRow& r, std::ostream* os) {
  *os << r.name;
}

class StationPresent : public StationTest, public ::testing::WithParamInterface<PresentRow> {};

// A board already there when the station starts is left alone unless asked for; one plugged
// in after it is flashed either way.
TEST_P(StationPresent, APortPresentAtTheStartIsFlashedOnlyWhenIncluded) {
  content = WriteImageFile(image, 300);
  board::VirtualBoard& present = Plug(0);
  std::vector<std::string> extra = {"--count", GetParam().include ? "2" : "1"};
  if (GetParam().include) extra.push_back("--include-present");
  const ProcessResult r = RunProcess(Station(extra), [&](pid_t) {
    // The report is made once the station knows what was present.
    ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
    Plug(1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(IapDowns(present), GetParam().include ? 1 : 0);
  EXPECT_EQ(IapDowns(*boards[1]), 1);
  EXPECT_EQ(boards[1]->lastImage(), content);
  EXPECT_EQ(Records().size(), GetParam().include ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, StationPresent,
                         ::testing::Values(PresentRow{"LeftAlone", false},
                                           PresentRow{"Included", true}),
                         RowName());

// Two names of one make whose serial numbers are longer than any integer, as by-id links
// give them: the station sorts them with every look and still flashes the board that comes.
TEST_F(StationTest, NamesWithLongRunsOfDigitsAreSortedNotCounted) {
  content = WriteImageFile(image, 300);
  for (const char* name : {"/board1", "/board99999999999999999999"})
    WriteFile(folder + name, "");  // plain files: they match, and fail to open
  const ProcessResult r = RunProcess(
      Station({"--count", "1"}),
      [&](pid_t) {
        ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
        Plug(2);
      },
      30000);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0]->lastImage(), content);
}

struct StopRow {
  const char* name;
  int interrupts;
  int status;
  const char* outcome;
};
void PrintTo(const StopRow& r, std::ostream* os) {
  *os << r.name;
}

class StationStops : public StationTest, public ::testing::WithParamInterface<StopRow> {};

// The first Ctrl+C stops watching and lets the board in progress finish; a second one
// interrupts it after the packet in flight.
TEST_P(StationStops, TheFirstStopsWatchingTheSecondInterrupts) {
  content = WriteImageFile(image, 20000);
  const ProcessResult r = RunProcess(Station({}), [&](pid_t pid) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
    board::BoardOptions slow;
    slow.replyDelayMs = 20;
    board::VirtualBoard& b = Plug(0, slow);
    ASSERT_TRUE(WaitUntil([&] { return b.packetsReceived() >= 2; }, 30000));
    for (int i = 0; i < GetParam().interrupts; ++i) {
      kill(pid, SIGINT);
      ASSERT_TRUE(WaitUntil([&] { return Delivered(pid, SIGINT); }));
    }
  });
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find("stopped watching"), std::string::npos) << r.err;
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["outcome"], GetParam().outcome);
  EXPECT_EQ(boards[0]->lastImage(), GetParam().interrupts == 1 ? content : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StationStops,
                         ::testing::Values(StopRow{"Once", 1, 0, "success"},
                                           StopRow{"Twice", 2, cli::kInterrupted, "interrupted"}),
                         RowName());

struct ExpectRow {
  const char* name;
  std::optional<std::string> banner;  // none: the board's own line
  int status;
  std::string says;  // on standard error; {crc32} is the image's
};
void PrintTo(const ExpectRow& r, std::ostream* os) {
  *os << r.name;
}

class StationExpect : public StationTest, public ::testing::WithParamInterface<ExpectRow> {};

// A flash is confirmed only by a line of the application's that names this image.
TEST_P(StationExpect, PassesOnlyWhenTheApplicationNamesTheImage) {
  content = WriteImageFile(image, 300);
  const auto withCrc = [&](const std::string& text) {
    return std::regex_replace(text, std::regex(R"(\{crc32\})"), Crc());
  };
  board::BoardOptions o;
  if (GetParam().banner) o.banner = withCrc(*GetParam().banner);
  board::VirtualBoard& b = *boards.emplace_back(QuietBoard(o));
  const ProcessResult r = RunProcess({kCli, "flash", "--port", b.path(), "--expect",
                                      "image {size} bytes, crc32 {crc32}", "--expect-timeout", "1",
                                      "--report", report, image});
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_NE(r.err.find(withCrc(GetParam().says)), std::string::npos) << r.err;
  // The board's text reaches the terminal escaped, as the log shows it: none of its bytes
  // may set the title or clear the screen.
  EXPECT_EQ(r.err.find('\x1B'), std::string::npos) << r.err;
  const auto json = nlohmann::json::parse(ReadFile(report));
  EXPECT_EQ(json["boards"][0]["outcome"], r.status == 0 ? "success" : "not-confirmed");
  // The report keeps the line as the board sent it: it is data, and JSON escapes it.
  EXPECT_EQ(json["boards"][0]["confirmation"],
            r.status != 0 ? nlohmann::json()
            : o.banner    ? nlohmann::json(*o.banner)
                          : nlohmann::json("app: started, image 300 bytes, crc32 " + Crc()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationExpect,
    ::testing::Values(
        ExpectRow{"ItsOwnLine", std::nullopt, 0,
                  "The application confirmed: app: started, image 300 bytes, crc32 {crc32}"},
        ExpectRow{"AnotherCrc", "app: started, image 300 bytes, crc32 0badc0de", cli::kNotConfirmed,
                  "no line held \"image 300 bytes, crc32 {crc32}\"; the last line received: app: "
                  "started, image 300 bytes, crc32 0badc0de"},
        ExpectRow{"Silent", "", cli::kNotConfirmed, "; nothing received"},
        ExpectRow{"ConfirmedWithEscapes",
                  "\x1B]0;owned\x07"
                  "app: started, image 300 bytes, crc32 {crc32}\x1B[2J",
                  0,
                  "The application confirmed: \\x1B]0;owned\\x07"
                  "app: started, image 300 bytes, crc32 {crc32}\\x1B[2J\n"},
        ExpectRow{"UnconfirmedWithEscapes", "\x1B[2Japp: started\x1B]0;owned\x07",
                  cli::kNotConfirmed,
                  "the last line received: \\x1B[2Japp: started\\x1B]0;owned\\x07\n"}),
    RowName());

// A board's message is handed to the station's one writer of standard error, and said there
// once and whole, before the totals, even when that board is the last.
TEST_F(StationTest, ABoardsMessageIsSaidOnceBeforeTheTotals) {
  content = WriteImageFile(image, 300);
  board::BoardOptions o;
  o.banner = "app: started";
  Plug(0, o);
  const ProcessResult r =
      RunProcess(Station({"--include-present", "--count", "1", "--expect",
                          "image {size} bytes, crc32 {crc32}", "--expect-timeout", "1"}));
  EXPECT_EQ(r.status, cli::kNotConfirmed) << r.err;
  const std::string message = "tarvo-cli: [" + Link(0) +
                              "] the application did not confirm within 1 s: no line held "
                              "\"image 300 bytes, crc32 " +
                              Crc() + "\"; the last line received: app: started\n";
  const std::size_t at = r.err.find(message);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << r.err;
  EXPECT_LT(at, r.err.find("outcome ")) << r.err;
}

// When the station's second name for a board (an alias link, as /dev/serial/by-id gives one
// beside the node) appears.
enum class AliasAt { BeforeTheStart, WhileFlashed, AfterTheFlash };

struct AliasRow {
  const char* name;
  AliasAt at;
};
void PrintTo(const AliasRow& r, std::ostream* os) {
  *os << r.name;
}

class StationAlias : public StationTest, public ::testing::WithParamInterface<AliasRow> {};

// One board behind two names that both match is one board: flashed once and recorded once,
// under the name seen first. A second board plugged in after the alias shows that the station
// had looked at the alias by then: were the alias a board, the count of two would end the run
// before that one.
TEST_P(StationAlias, OneBoardBehindTwoNamesIsFlashedOnce) {
  const AliasAt at = GetParam().at;
  content = WriteImageFile(image, 8000);
  const std::string alias = Link(0) + "-by-id";
  const auto makeAlias = [&](const board::VirtualBoard& b) {
    ASSERT_EQ(symlink(b.path().c_str(), alias.c_str()), 0) << alias;
  };
  board::BoardOptions slow;
  slow.replyDelayMs = 5;
  board::VirtualBoard* first = nullptr;
  if (at == AliasAt::BeforeTheStart) {
    first = &Plug(0, slow);
    makeAlias(*first);
  }
  std::vector<std::string> extra = {"--count", "2"};
  if (at == AliasAt::BeforeTheStart) extra.push_back("--include-present");
  const ProcessResult r = RunProcess(Station(extra), [&](pid_t) {
    ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
    if (at != AliasAt::BeforeTheStart) {
      first = &Plug(0, slow);
      if (at == AliasAt::WhileFlashed) {
        ASSERT_TRUE(WaitUntil([&] { return first->packetsReceived() >= 1; }, 30000));
      } else {
        ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }, 30000));
      }
      makeAlias(*first);
    }
    Plug(1);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(IapDowns(*first), 1);
  EXPECT_EQ(first->lastImage(), content);
  EXPECT_EQ(boards.back()->lastImage(), content);
  std::vector<std::string> ports;
  for (const auto& rec : Records()) ports.push_back(rec["port"]);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{Link(0), Link(1)})) << ReadFile(report);
}

INSTANTIATE_TEST_SUITE_P(Rows, StationAlias,
                         ::testing::Values(AliasRow{"BeforeTheStart", AliasAt::BeforeTheStart},
                                           AliasRow{"WhileFlashed", AliasAt::WhileFlashed},
                                           AliasRow{"AfterTheFlash", AliasAt::AfterTheFlash}),
                         RowName());

// A board pulled and plugged in again is a new board, though it comes back as the same device
// (a USB adapter gets its number again): its names go and are made anew, alone or with an
// alias beside them.
TEST_F(StationTest, ABoardPulledAndBackIsFlashedAgain) {
  content = WriteImageFile(image, 300);
  for (const bool withAlias : {false, true}) {
    SCOPED_TRACE(withAlias ? "with an alias" : "one name");
    std::filesystem::remove(report);
    const std::string alias = Link(0) + "-by-id";
    const auto names = [&] {
      std::vector<std::string> n = {Link(0)};
      if (withAlias) n.push_back(alias);
      return n;
    };
    const ProcessResult r = RunProcess(Station({"--count", "2"}), [&](pid_t) {
      ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
      board::VirtualBoard& b = Plug(0);
      if (withAlias) {
        ASSERT_EQ(symlink(b.path().c_str(), alias.c_str()), 0);
      }
      ASSERT_TRUE(WaitUntil([&] { return Records().size() == 1; }, 30000));
      // Pulled: its names go while the device stays, as a node made again keeps its number.
      for (const std::string& name : names()) ASSERT_EQ(unlink(name.c_str()), 0) << name;
      for (const std::string& name : names())
        ASSERT_EQ(symlink(b.path().c_str(), name.c_str()), 0) << name;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(IapDowns(*boards[0]), 2);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u) << ReadFile(report);
    for (const auto& rec : records) EXPECT_EQ(rec["port"], Link(0));
    boards.clear();
    std::filesystem::remove(alias);
  }
}

// What the station tells boards by: every name of one device leads to the same device, a
// node given its group and mode (as the device manager does a moment after the kernel made
// it) is the node it was, and a link made again is a new entry.
TEST_F(StationTest, PresentDevicesTellADeviceByItsNumberAndANameMadeAgain) {
  board::Pty pty;
  const std::string alias = folder + "/board0-by-id";
  ASSERT_EQ(symlink(pty.slavePath().c_str(), Link(0).c_str()), 0);
  ASSERT_EQ(symlink(Link(0).c_str(), alias.c_str()), 0);
  WriteFile(folder + "/board1", "");
  WriteFile(folder + "/board2", "");
  const std::vector<std::string> patterns = {folder + "/board*", pty.slavePath()};
  const auto look = [&] {
    std::map<std::string, serial::PresentDevice> byName;
    for (const auto& d : serial::PresentDevices(patterns)) byName[d.name] = d;
    return byName;
  };
  auto before = look();
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(before[Link(0)].device, before[pty.slavePath()].device);
  EXPECT_EQ(before[alias].device, before[pty.slavePath()].device);
  EXPECT_FALSE(before[pty.slavePath()].link);
  EXPECT_TRUE(before[alias].link);
  // Plain files are each their own, though no device number tells them apart.
  EXPECT_NE(before[Link(1)].device, before[Link(2)].device);

  struct stat node {};
  ASSERT_EQ(stat(pty.slavePath().c_str(), &node), 0);
  ASSERT_EQ(chmod(pty.slavePath().c_str(), (node.st_mode & 07777) ^ 0040), 0);
  ASSERT_EQ(unlink(Link(0).c_str()), 0);
  ASSERT_EQ(symlink(pty.slavePath().c_str(), Link(0).c_str()), 0);
  auto after = look();
  chmod(pty.slavePath().c_str(), node.st_mode & 07777);
  EXPECT_EQ(after[pty.slavePath()].identity, before[pty.slavePath()].identity);
  EXPECT_EQ(after[alias].identity, before[alias].identity);
  EXPECT_NE(after[Link(0)].identity, before[Link(0)].identity);
  EXPECT_EQ(after[Link(0)].device, before[Link(0)].device);
}

// The virtual board comes and goes on its link as its schedule says, a fresh device each
// time, and ends after its last going.
TEST_F(StationTest, TheVirtualBoardAppearsAndGoesOnItsSchedule) {
  const std::string link = Link(0);
  std::vector<std::string> targets;
  const ProcessResult r =
      RunProcess({TARVO_BOARD_PATH, "--link", link, "--schedule", "0,1500,3000,4500"}, [&](pid_t) {
        for (int appearance = 0; appearance < 2; ++appearance) {
          ASSERT_TRUE(WaitUntil([&] { return Exists(link); }, 30000));
          targets.push_back(std::filesystem::read_symlink(link).string());
          ASSERT_TRUE(WaitUntil([&] { return !Exists(link); }, 30000));
        }
      });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, link + "\n");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].rfind("/dev/pts/", 0), 0u) << targets[0];
}

// The station's record under the faults a production line meets: a record an earlier run left
// torn, a file size limit and a full disk while boards go on ending, and the record removed or
// renamed away while the station runs. Whatever happens, every line in the record is whole
// JSON, and a board that ended is either in it or named as missing with status 5.

// Whether the process has ended (and waits to be collected): it no longer writes anything.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || text.size() < close + 3 || text[close + 2] == 'Z';
}

// The complete lines of the files, in order; a tail without its line end is left out.
std::vector<std::string> WholeLines(const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  for (const auto& path : paths) {
    const std::string text = ReadFile(path);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

enum class Fault { SizeLimit, FullDisk, Removed, Renamed, FolderGone };

struct FaultRow {
  const char* name;
  Fault fault;
  // A second board, slower, in progress when the record fails: it ends as it would.
  bool alongside = false;
};
void PrintTo(const FaultRow& r, std::ostream* os) {
  *os << r.name;
}

// The record's faults on top of the station's fixture: a file system of the test's own.
class StationRecordTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    content = WriteImageFile(image, 3000);
  }
  void TearDown() override {
    boards.clear();
    if (!disk.empty()) umount2(disk.c_str(), MNT_DETACH);
    StationTest::TearDown();
  }

  // A small file system of the test's own, so that it can be filled; false when this
  // machine lets no test mount one, with the reason in `why`.
  bool MountDisk(std::string& why) {
    const std::string at = folder + "/disk";
    std::filesystem::create_directory(at);
    if (mount("tarvo-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      why = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
      return false;
    }
    disk = at;
    report = disk + "/line.jsonl";
    return true;
  }
  // Writes a file of its own on the test's file system until nothing more fits.
  void FillDisk() const {
    const int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    close(fd);
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
  }
  // The next board plugged in, on a link of its own.
  board::VirtualBoard& PlugNext(board::BoardOptions o = {}) {
    return Plug(static_cast<int>(boards.size()), std::move(o));
  }

  std::string disk;
};

class StationRecordFaults : public StationRecordTest,
                            public ::testing::WithParamInterface<FaultRow> {};

// One board recorded, then the fault, then boards one at a time until the station ends (the
// record could not be kept) or, once the record is carried on, one more board and a stop.
TEST_P(StationRecordFaults, EveryLineIsWholeAndNoBoardIsLost) {
  const FaultRow& row = GetParam();
  if (row.fault == Fault::FullDisk) {
    std::string why;
    if (!MountDisk(why)) GTEST_SKIP() << why;
  }
  const std::string shelf = folder + "/shelf";
  if (row.fault == Fault::FolderGone) {
    std::filesystem::create_directory(shelf);
    report = shelf + "/line.jsonl";
  }
  const bool failing = row.fault != Fault::Removed && row.fault != Fault::Renamed;
  const std::string away = report + ".old";
  std::vector<std::string> files = {report};
  const auto linesNow = [&] { return WholeLines(files).size(); };

  const ProcessResult r = RunProcess(
      Station({}),
      [&](pid_t pid) {
        ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
        PlugNext();
        ASSERT_TRUE(WaitUntil([&] { return linesNow() == 1; }, 30000));
        if (row.alongside) {
          board::BoardOptions slow;
          slow.replyDelayMs = 100;
          board::VirtualBoard& b = PlugNext(slow);
          ASSERT_TRUE(WaitUntil([&] { return b.packetsReceived() >= 1; }, 30000));
        }
        switch (row.fault) {
          case Fault::SizeLimit: {
            // Room for a part of the next line only; the station ignores SIGXFSZ, so the
            // write past the limit fails rather than ending it.
            const rlimit limit{static_cast<rlim_t>(std::filesystem::file_size(report) + 100),
                               RLIM_INFINITY};
            ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
            break;
          }
          case Fault::FullDisk:
            // What is left of the record's last block still takes a few lines.
            FillDisk();
            break;
          case Fault::Removed:
            // The test keeps the file under another name of its own: to the station it is gone.
            ASSERT_EQ(link(report.c_str(), away.c_str()), 0);
            ASSERT_EQ(unlink(report.c_str()), 0);
            files.insert(files.begin(), away);
            break;
          case Fault::Renamed:
            ASSERT_EQ(rename(report.c_str(), away.c_str()), 0);
            files.insert(files.begin(), away);
            break;
          case Fault::FolderGone:
            // Nowhere left to make the record again.
            ASSERT_EQ(rename(shelf.c_str(), (shelf + ".old").c_str()), 0);
            files = {shelf + ".old/line.jsonl"};
            break;
        }
        if (!failing) {
          ASSERT_TRUE(WaitUntil([&] { return Exists(report); }, 30000));
          const std::size_t before = linesNow();
          PlugNext();
          ASSERT_TRUE(WaitUntil([&] { return linesNow() == before + 1; }, 30000));
          kill(pid, SIGINT);
          return;
        }
        for (int step = 0; step < 40 && row.fault != Fault::FolderGone && !Ended(pid); ++step) {
          const std::size_t before = linesNow();
          PlugNext();
          ASSERT_TRUE(WaitUntil([&] { return linesNow() > before || Ended(pid); }, 30000));
        }
        EXPECT_TRUE(WaitUntil([&] { return Ended(pid); }, 30000)) << "the record never failed";
      },
      60000);

  EXPECT_EQ(r.status, failing ? cli::kFileFailed : 0) << r.err;
  for (const auto& path : files) {
    const std::string text = ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path << " ends torn:\n" << text;
  }
  std::map<std::string, int> recorded;
  for (const auto& line : WholeLines(files)) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << line;
    ++recorded[json["port"].get<std::string>()];
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    // Every board plugged in was flashed to its end, the one in progress too.
    EXPECT_EQ(boards[i]->lastImage(), content) << Link(i);
    const bool missing =
        r.err.find("; the board on " + Link(i) + " is not in it") != std::string::npos;
    EXPECT_EQ(recorded[Link(i)] + missing, 1) << Link(i) << "\n" << r.err;
  }
  if (failing) {
    EXPECT_NE(r.err.find("stopped watching, since the report cannot be written"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("1 board(s) in progress finish") != std::string::npos, row.alongside)
        << r.err;
  } else {
    EXPECT_NE(r.err.find("the report " + report + " is gone; carrying on in a new file there"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(WholeLines({report}).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationRecordFaults,
    ::testing::Values(FaultRow{"SizeLimit", Fault::SizeLimit},
                      FaultRow{"SizeLimitWithABoardInProgress", Fault::SizeLimit, true},
                      FaultRow{"FullDisk", Fault::FullDisk}, FaultRow{"Removed", Fault::Removed},
                      FaultRow{"Renamed", Fault::Renamed},
                      FaultRow{"FolderGoneWithABoardInProgress", Fault::FolderGone, true}),
    RowName());

struct EarlierRow {
  const char* name;
  std::optional<std::string> before;  // none: no record yet
};
void PrintTo(const EarlierRow& r, std::ostream* os) {
  *os << r.name;
}

class StationRecordEarlier : public StationRecordTest,
                             public ::testing::WithParamInterface<EarlierRow> {};

// What an earlier run left stays byte for byte; a line it left without its end (power lost in
// the middle of a write) is ended, so that the new board's line is a line of its own.
TEST_P(StationRecordEarlier, KeepsWhatWasThereAndStartsOnALineOfItsOwn) {
  const auto& before = GetParam().before;
  if (before) WriteFile(report, *before);
  PlugNext();
  const ProcessResult r = RunProcess(Station({"--count", "1", "--include-present"}));
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string old = before.value_or("");
  const std::string text = ReadFile(report);
  ASSERT_EQ(text.substr(0, old.size()), old);
  std::string added = text.substr(old.size());
  if (!old.empty() && old.back() != '\n') {
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added[0], '\n');
    added.erase(0, 1);
  }
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.find('\n'), added.size() - 1) << added;
  const auto json = nlohmann::json::parse(added, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << added;
  EXPECT_EQ(json["port"], Link(0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StationRecordEarlier,
    ::testing::Values(EarlierRow{"None", std::nullopt}, EarlierRow{"Empty", ""},
                      EarlierRow{"Whole", "{\"port\":\"/dev/ttyUSB0\",\"outcome\":\"success\"}\n"},
                      EarlierRow{"TornLast",
                                 "{\"port\":\"/dev/ttyUSB0\",\"outcome\":\"success\"}\n"
                                 "{\"port\":\"/dev/ttyUSB1\",\"outc"},
                      EarlierRow{"TornOnly", "{\"port\":\"/dev/ttyU"}),
    RowName());

// A FIFO as the record is a stream: the board's line goes to its reader, with nothing to
// repair, take back or keep on a disk.
TEST_F(StationRecordTest, AFifoIsWrittenAsAStream) {
  ASSERT_EQ(mkfifo(report.c_str(), 0600), 0) << std::strerror(errno);
  const int reader = open(report.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  std::string got;
  PlugNext();
  const ProcessResult r = RunProcess(Station({"--count", "1", "--include-present"}), [&](pid_t) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          char buffer[4096];
          for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
          return !got.empty() && got.back() == '\n';
        },
        30000));
  });
  close(reader);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(got.find('\n'), got.size() - 1) << got;
  const auto json = nlohmann::json::parse(got, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << got;
  EXPECT_EQ(json["port"], Link(0));
}

}  // namespace
