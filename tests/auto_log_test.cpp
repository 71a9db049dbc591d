// The auto log on the test double, on virtual time: every byte received from a port's open on,
// zero bytes too, across a close and a reopen; its stamps; what becomes of it when its file
// goes, the disk fills, a size limit is reached, or the file is a link or a FIFO that must not
// be written, each said in the prompt log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include "planted_link.h"
#endif

#include "dialog_fixture.h"
#include "support.h"
#include "temp_path.h"

namespace {

namespace fs = std::filesystem;

std::string AllByteValues(bool reversed = false) {
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(reversed ? 255 - i : i);
  return bytes;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class AutoLogTest : public DialogTest {
 public:
  void SetUp() override {
    DialogTest::SetUp();
    folder = TestTempPath("_autolog");
    fs::remove_all(folder);
    fs::create_directories(folder);
    path = folder + "/auto.log";
  }
  void TearDown() override {
    DialogTest::TearDown();
    held.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  void Tick() { host->Advance(10); }
  // The box checked with no file named yet: the file is asked for, and named `name`.
  void SwitchOn(const std::string& name = "auto.log") {
    host->answers.push_back({fw::FileChoice{folder, name}});
    host->Click(IDC_AUTO_LOG);
  }
  void Receive(std::initializer_list<std::string> chunks) {
    for (const std::string& c : chunks) {
      fake.arrivals.push_back(c);
      Tick();
    }
  }
  void ClosePort() {
    host->Click(IDC_OPEN_PORT);
    ASSERT_FALSE(dlg->m_bPortOpen);
  }
  void ReopenPort() {
    host->Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg->m_bPortOpen);
  }
  bool On() { return host->Ctl(IDC_AUTO_LOG).checked; }
  const std::string& Prompt() { return dlg->m_strPrompt; }

  fw::headless::HeadlessHost& Host() { return *host; }

  std::string folder, path;
  std::shared_ptr<void> held;  // what a row set up for the test's length (a mounted disk)
};

// All 256 byte values, zeros among them, exactly as they came, over two opens of the port: the
// close hands what was held to the file, and clearing the box ends it with the capture's
// trailer, as the monitor's capture ends.
TEST_F(AutoLogTest, EveryByteIsLoggedAcrossACloseAndAReopen) {
  Start({3});
  SwitchOn();
  ASSERT_TRUE(On());
  EXPECT_EQ(host->GetText(IDC_AUTO_LOG_PATH), path);
  EXPECT_TRUE(Has(Prompt(), "自动记录开始 : “" + path + "”\r\n")) << Prompt();
  OpenPort();
  const std::string first = AllByteValues(), second = AllByteValues(true);
  Receive({first.substr(0, 100), first.substr(100)});
  ClosePort();
  EXPECT_TRUE(ReadFile(path) == first);
  // Nothing comes while the port is closed; the log waits for the next open.
  host->Advance(5000);
  ReopenPort();
  Receive({second.substr(0, 1), second.substr(1)});
  host->Click(IDC_AUTO_LOG);
  EXPECT_FALSE(On());
  const std::string log = ReadFile(path);
  ASSERT_EQ(log.size(), first.size() + second.size() + 78);
  EXPECT_TRUE(log.substr(0, 512) == first + second);
  EXPECT_TRUE(Has(Prompt(), "自动记录已停止 : 文件“" + path + "”共 590 字节\r\n")) << Prompt();
  // The receive box keeps its written rule meanwhile: zero bytes are not shown.
  EXPECT_EQ(dlg->m_strReceived.size(), 510u);
}

// Checked again later, the log adds to what the file holds; a file chosen while it runs takes
// the bytes from then on. Unchecked with nothing received, a file it made goes again.
TEST_F(AutoLogTest, AFileIsAddedToAndAnotherChosenWhileRunningTakesOver) {
  Start({3});
  WriteFile(path, "before\r\n");
  SwitchOn();
  OpenPort();
  Receive({"one"});
  host->answers.push_back({fw::FileChoice{folder, "other.log"}});
  host->Click(IDC_CHOOSE_AUTO_LOG);
  EXPECT_TRUE(On());
  EXPECT_EQ(host->GetText(IDC_AUTO_LOG_PATH), folder + "/other.log");
  Receive({"two"});
  ClosePort();
  const std::string log = ReadFile(path);
  EXPECT_EQ(log.substr(0, 11), "before\r\none");
  EXPECT_EQ(log.size(), 11u + 78u);
  EXPECT_EQ(ReadFile(folder + "/other.log"), "two");
  host->Click(IDC_AUTO_LOG);
  host->Click(IDC_AUTO_LOG);  // on again, and off with nothing received
  EXPECT_TRUE(On());
  host->Click(IDC_AUTO_LOG);
  EXPECT_TRUE(Has(Prompt(), "没有收到数据")) << Prompt();
  EXPECT_EQ(ReadFile(folder + "/other.log").substr(0, 3), "two");
  // A file dialog cancelled on a first check leaves the box unchecked and nothing made.
  dlg->DestroyWindow();
  Start({3});
  host->answers.push_back({std::nullopt});
  host->Click(IDC_AUTO_LOG);
  EXPECT_FALSE(On());
}

// --- Stamps ---------------------------------------------------------------------------

struct StampRow {
  const char* name;
  bool stampedAtStart;
  std::vector<std::string> chunks;
  int switchAfter;       // stamps switched over after this many chunks; -1: never
  std::string expected;  // a regular expression over the file; S stands for a stamp
};
void PrintTo(const StampRow& r, std::ostream* os) {
  *os << r.name;
}

class AutoLogStamps : public AutoLogTest, public ::testing::WithParamInterface<StampRow> {};

TEST_P(AutoLogStamps, StartEachLineAtItsFirstByte) {
  const StampRow& row = GetParam();
  Start({3});
  if (row.stampedAtStart) host->Click(IDC_AUTO_LOG_STAMPS);
  SwitchOn();
  OpenPort();
  for (std::size_t i = 0; i < row.chunks.size(); ++i) {
    if (static_cast<int>(i) == row.switchAfter) host->Click(IDC_AUTO_LOG_STAMPS);
    Receive({row.chunks[i]});
  }
  ClosePort();
  const std::string stamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";
  const std::string expected = std::regex_replace(row.expected, std::regex("S"), stamp);
  const std::string log = ReadFile(path);
  EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoLogStamps,
    ::testing::Values(
        // One line over three ticks has one stamp, taken with its first byte.
        StampRow{"ALineOverThreeTicks",
                 true,
                 {"par", "tial ", "line\r\n", "next\r\n"},
                 -1,
                 "Spartial line\r\nSnext\r\n"},
        StampRow{"ZeroBytesStayInStampedLines",
                 true,
                 {std::string("a\0b\n", 4), "c\n"},
                 -1,
                 std::string("Sa\\x00b\nSc\n")},
        // Turned on in the middle of a line, they begin with the next one.
        StampRow{"OnMidLine",
                 false,
                 {"half", " line\r\n", "stamped\r\n"},
                 1,
                 "half line\r\nSstamped\r\n"},
        StampRow{"OffFromTheNextByte", true, {"one\r\n", "two\r\n"}, 1, "Sone\r\ntwo\r\n"}));

// --- Faults ---------------------------------------------------------------------------

#ifndef _WIN32

// A small file system mounted under the test's folder; unmounted when the test ends.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    fs::create_directories(at);
    if (::mount("tarvo-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0)
      mounted_ = true;
    else
      why_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  const std::string& why() const { return why_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};

// A limit on the size of the files this process writes, as a shell's ulimit -f sets it; the
// window's program ignores SIGXFSZ, and so does the test while the limit stands.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    old_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_);
  }

 private:
  rlimit before_{};
  void (*old_)(int) = SIG_DFL;
};

struct FaultRow {
  const char* name;
  // Readies the fault before the log starts, or once it runs with bytes in; the file the log
  // is to have, in the test's folder. Returns why the row cannot run here, or "".
  std::function<std::string(AutoLogTest& t, std::string& name)> before;
  std::function<void(AutoLogTest& t)> whileRunning;
  std::vector<std::string> said;  // in the prompt log
  bool stillOn;                   // the box checked at the end
};
void PrintTo(const FaultRow& r, std::ostream* os) {
  *os << r.name;
}

class AutoLogFaults : public AutoLogTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(AutoLogFaults, AreSaidInThePromptLog) {
  const FaultRow& row = GetParam();
  Start({3});
  std::string name = "auto.log";
  if (row.before) {
    const std::string why = row.before(*this, name);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  path = folder + "/" + name;
  SwitchOn(name);
  OpenPort();
  if (row.whileRunning) row.whileRunning(*this);
  for (const std::string& words : row.said)
    EXPECT_TRUE(Has(Prompt(), words)) << words << "\n" << Prompt();
  EXPECT_EQ(On(), row.stillOn);
  // Said once: ticks after a failure write nothing and say nothing more.
  const std::string said = Prompt();
  Receive({"after"});
  EXPECT_EQ(Prompt(), said);
}

// What the log holds after a byte burst larger than the disk or the limit, flushed.
void Burst(AutoLogTest& t, std::size_t bytes) {
  t.Receive({std::string(bytes, 'x')});
  t.Host().Advance(1000);
}

const FaultRow kFaults[] = {
    {"RemovedCarriesOnInANewFile",
     nullptr,
     [](AutoLogTest& t) {
       t.Receive({"old\r\n"});
       t.Host().Advance(1000);
       ASSERT_EQ(ReadFile(t.path), "old\r\n");
       fs::remove(t.path);
       t.Host().Advance(1000);
       t.Receive({"new\r\n"});
       t.Host().Advance(1000);
       EXPECT_EQ(ReadFile(t.path), "new\r\n");
     },
     {"自动记录文件“", "”已被删除或移走，在原处新建文件继续记录\r\n"},
     true},
    {"RenamedAwayCarriesOnAtItsPath",
     nullptr,
     [](AutoLogTest& t) {
       t.Receive({"old"});
       t.Host().Advance(1000);
       fs::rename(t.path, t.folder + "/kept.log");
       t.Host().Advance(1000);
       t.Receive({"new"});
       t.Host().Advance(1000);
       EXPECT_EQ(ReadFile(t.folder + "/kept.log"), "old");
       EXPECT_EQ(ReadFile(t.path), "new");
     },
     {"已被删除或移走"},
     true},
    {"FullDisk",
     [](AutoLogTest& t, std::string& name) {
       auto disk = std::make_shared<SmallDisk>(t.folder + "/disk");
       t.held = disk;
       name = "disk/auto.log";
       return disk->why();
     },
     [](AutoLogTest& t) { Burst(t, 64 * 1024); },
     {"自动记录已停止 : 无法写入文件“", "磁盘已满。"},
     false},
    {"SizeLimit",
     nullptr,
     [](AutoLogTest& t) {
       const SizeLimit limit(4096);
       Burst(t, 64 * 1024);
     },
     {"自动记录已停止 : 无法写入文件“", "文件太大。"},
     false},
    // Refused at once, before any byte: the FIFO's open does not wait for a reader.
    {"FifoWithoutReader",
     [](AutoLogTest& t, std::string& name) {
       name = "fifo";
       return ::mkfifo((t.folder + "/fifo").c_str(), 0600) == 0 ? std::string()
                                                                : std::string("no FIFO here");
     },
     nullptr,
     {"自动记录未能开始 : 无法创建文件“", "没有程序读取的管道"},
     false},
    {"LinkOfAnotherUser",
     [](AutoLogTest& t, std::string& name) -> std::string {
       if (geteuid() != 0) return "a link of another user's can only be made as root here";
       const passwd* other = getpwnam(kOtherUser);
       if (!other) return std::string("no user ") + kOtherUser + " to plant the link";
       const passwd user = *other;
       const std::string shared = t.folder + "/shared";
       fs::create_directory(shared);
       // Root's folder that the other user's group may write in, not sticky.
       if (chown(shared.c_str(), 0, user.pw_gid) != 0 || chmod(shared.c_str(), 0770) != 0 ||
           chmod(t.folder.c_str(), 0711) != 0)
         return "the shared folder could not be set up";
       WriteFile(t.folder + "/roots-file", "root's");
       if (!PlantLinkAs(user, t.folder + "/roots-file", shared + "/auto.log"))
         return "the link could not be planted";
       name = "shared/auto.log";
       return "";
     },
     [](AutoLogTest& t) {
       t.Receive({"never"});
       EXPECT_EQ(ReadFile(t.folder + "/roots-file"), "root's");
     },
     {"自动记录未能开始 : 无法创建文件“", "符号链接“", "不予跟随"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, AutoLogFaults, ::testing::ValuesIn(kFaults));

#endif

}  // namespace
