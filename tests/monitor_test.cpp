// tarvo-cli monitor as a user runs it: on pseudo-terminals and the virtual board, with its
// standard input a pipe or a terminal of its own, and a capture that must hold every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "board/pty.h"
#include "board/virtual_board.h"
#include "cli/monitor/monitor.h"
#include "key_listing.h"
#include "serial/fake_serial.h"
#include "serial/posix/port_claim.h"
#include "support.h"
#include "temp_path.h"
#include "transfer_rig.h"
#include "wait_until.h"
#include "zero_streams.h"

namespace {

using namespace std::chrono_literals;

const std::string kCli = TARVO_CLI_PATH;
const std::regex kTrailer("\r\n\\*{15}Receive Message At Time :\\d\\d_\\d\\d_\\d\\d\\*{26}\r\n");

const std::string kStampPattern = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";

bool EndsWithTrailer(const std::string& file, std::size_t textSize) {
  return file.size() == textSize + 78 && std::regex_match(file.substr(textSize), kTrailer);
}

// A terminal's mode as a user's shell leaves it: lines edited, keys echoed, Ctrl+C a signal.
termios CookedMode(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag |= ICRNL;
  t.c_oflag |= OPOST | ONLCR;
  return t;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

termios ModeOf(const std::string& device) {
  termios t{};
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  tcgetattr(fd, &t);
  ::close(fd);
  return t;
}

// Another program may have the port: the monitor has let it go.
bool PortIsFree(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

enum class Input { Nothing, Pipe, Terminal };
enum class Output { Collected, Discarded, Gone };

// tarvo-cli running while the test talks to it. Standard output and error are collected as
// they come; the standard input is /dev/null, a pipe the test writes, or a pseudo-terminal
// that is the program's controlling terminal (its output then comes through it too).
class Cli {
 public:
  Cli(std::vector<std::string> args, Input input = Input::Nothing,
      Output output = Output::Collected, const std::function<void()>& inChild = nullptr) {
    args.insert(args.begin(), kCli);
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("no pipe");
    if (input == Input::Pipe && ::pipe(inPipe) != 0) throw std::runtime_error("no pipe");
    if (input == Input::Terminal) {
      terminal_ = std::make_unique<board::Pty>();
      const int fd = ::open(terminal_->slavePath().c_str(), O_RDWR | O_NOCTTY);
      userMode_ = CookedMode(fd);
      tcsetattr(fd, TCSANOW, &userMode_);
      ::close(fd);
    }
    if (output == Output::Gone) {
      ::close(outPipe[0]);
      outPipe[0] = -1;
    }
    // Made before the fork: the child of a process with threads may not allocate, since a
    // lock that another thread held at the fork (the allocator's, a sanitizer's) stays held.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (input == Input::Terminal) {
        setsid();
        // The session's first terminal opened becomes its controlling terminal.
        const int tty = ::open(terminal_->slavePath().c_str(), O_RDWR);
        dup2(tty, 0);
        dup2(tty, 1);
      } else {
        const int in = input == Input::Pipe ? inPipe[0] : ::open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const int out = output == Output::Discarded ? ::open("/dev/null", O_WRONLY) : outPipe[1];
        dup2(out, 1);
      }
      dup2(errPipe[1], 2);
      if (inChild) inChild();
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    in_ = inPipe[1];
    const int outFd = input == Input::Terminal ? terminal_->master() : outPipe[0];
    if (input == Input::Terminal && outPipe[0] >= 0) ::close(outPipe[0]);
    reader_ = std::thread([this, outFd, errFd = errPipe[0]] { Collect(outFd, errFd); });
  }

  ~Cli() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (in_ >= 0) ::close(in_);
  }

  pid_t pid() const { return pid_; }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }
  const termios& userMode() const { return userMode_; }
  const std::string& terminalPath() const { return terminal_->slavePath(); }

  // Keys on the terminal, or bytes into the pipe.
  void Type(std::string_view bytes) {
    if (terminal_) {
      terminal_->WriteAll(bytes);
    } else {
      (void)!::write(in_, bytes.data(), bytes.size());
    }
  }
  void CloseInput() {
    ::close(in_);
    in_ = -1;
  }

  // The exit status, or 128 + the signal that ended it; -1 when it is still running after
  // `ms`.
  int Wait(int ms = 20000) {
    if (status_ >= 0) return status_;
    int raw = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, ms);
    if (!ended) return -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    done_ = true;
    reader_.join();
    return status_;
  }

  // Until the port is held and set up. The banner comes once the port is set up and its flush at
  // the open is behind it: what the test sends from then on reaches the monitor.
  bool HoldsPort(const std::string& device) {
    return WaitUntil([&] { return err().find("tarvo-cli: monitoring ") != std::string::npos; },
                     20000) &&
           !PortIsFree(device);
  }

 private:
  void Collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // After the end, what is still in the pipes is taken; a terminal's master stays open.
    for (int quietAfterEnd = 0; quietAfterEnd < 3;) {
      if (::poll(fds, 2, 20) == 0 && done_) ++quietAfterEnd;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(mutex_);
          (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          if (!terminal_ || i == 1) ::close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
      if (fds[0].fd < 0 && fds[1].fd < 0) break;
    }
    if (fds[1].fd >= 0) ::close(fds[1].fd);
    if (fds[0].fd >= 0 && !terminal_) ::close(fds[0].fd);
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -1;
  std::atomic<bool> done_{false};
  std::unique_ptr<board::Pty> terminal_;
  termios userMode_{};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string out_, err_;
};

std::string InFolder(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
  return text;
}

std::vector<std::string> MonitorArgs(const std::string& port, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"monitor", "--port", port};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// --- The capture, made before the port is touched --------------------------------------

struct RefusalRow {
  const char* name;
  // Makes what stands at `path` and returns the capture path to give; empty: not possible
  // for this user.
  std::function<std::string(const std::string& path)> make;
  std::vector<std::string> flags;
  std::string errHas;
};
void PrintTo(const RefusalRow& r, std::ostream* os) {
  *os << r.name;
}

class CaptureRefusals : public ::testing::TestWithParam<RefusalRow> {};

// The port named does not exist: had it been tried first, the status would be the port's.
TEST_P(CaptureRefusals, ComeBeforeThePortWithTheFileStatusAndLeaveTheFileAsItWas) {
  const RefusalRow& row = GetParam();
  TempFile file(".txt");
  const std::string path = row.make(file.path());
  if (path.empty()) GTEST_SKIP() << "this user writes a file whatever its mode";
  const std::string before = ReadFile(path);
  HeldFile held(row.name == std::string("HeldByAnotherProgram") ? path : "");
  std::vector<std::string> args = MonitorArgs("/dev/no-such-port", {"--capture", path});
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  Cli cli(args);
  EXPECT_EQ(cli.Wait(), 5) << cli.err();
  EXPECT_TRUE(cli.err().starts_with("tarvo-cli: ")) << cli.err();
  EXPECT_NE(cli.err().find(row.errHas), std::string::npos) << cli.err();
  EXPECT_EQ(cli.out(), "");
  EXPECT_EQ(ReadFile(path), before);
}

std::string Existing(const std::string& path) {
  WriteFile(path, "an earlier capture\r\n");
  return path;
}

// The temporary folder without its trailing separator, with which the system says EISDIR at
// once: named so, a folder reads as a file already there, which --append seemed to help.
std::string FolderOf(const std::string&) {
  std::string folder = ::testing::TempDir();
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureRefusals,
    ::testing::Values(
        RefusalRow{"MissingFolder",
                   [](const std::string& path) { return path + ".d/no/such/folder/log.txt"; },
                   {},
                   "cannot create the capture"},
        RefusalRow{"AFolder", FolderOf, {}, "is a folder; name a file for it"},
        RefusalRow{"AFolderAppended", FolderOf, {"--append"}, "is a folder; name a file for it"},
        RefusalRow{"AFolderReplaced", FolderOf, {"--overwrite"}, "is a folder; name a file for it"},
        RefusalRow{"ExistingWithoutAppendOrOverwrite",
                   Existing,
                   {},
                   "already exists; give --append to add to it or --overwrite to replace it"},
        RefusalRow{"HeldByAnotherProgram", Existing, {"--overwrite"}, "cannot create the capture"},
        RefusalRow{"ReadOnly",
                   [](const std::string& path) {
                     Existing(path);
                     ::chmod(path.c_str(), 0444);
                     return ::geteuid() == 0 ? std::string() : path;
                   },
                   {"--append"},
                   "Permission denied"}),
    RowName());

// A capture that is the port itself, or the file the monitor reads as its standard input,
// would feed on itself: refused before the port is touched, the file and the port's mode as
// they were.
TEST(CaptureOnAnInput, IsRefusedBeforeThePortIsTouched) {
  board::Pty line;
  const std::string link = TestTempPath(".port");
  ASSERT_EQ(::symlink(line.slavePath().c_str(), link.c_str()), 0);
  TempFile piped(".txt");
  WriteFile(piped.path(), "typed\r\n");
  struct Row {
    std::string capture;
    std::function<void()> inChild;
    std::string said;
  };
  const Row rows[] = {
      {line.slavePath(), nullptr, "is the port " + link},
      {link, nullptr, "is the port " + link},
      {piped.path(), [path = piped.path()] { dup2(::open(path.c_str(), O_RDONLY), 0); },
       "is the standard input"},
  };
  const termios before = ModeOf(line.slavePath());
  for (const Row& row : rows) {
    Cli cli(MonitorArgs(link, {"--capture", row.capture, "--append"}), Input::Nothing,
            Output::Collected, row.inChild);
    EXPECT_EQ(cli.Wait(), 5) << cli.err();
    EXPECT_EQ(cli.err(),
              "tarvo-cli: the capture " + row.capture + " " + row.said + "; nothing was started\n");
    EXPECT_TRUE(SameMode(ModeOf(line.slavePath()), before));
  }
  EXPECT_EQ(ReadFile(piped.path()), "typed\r\n");
  std::remove(link.c_str());
}

struct ModeRow {
  const char* name;
  const char* existing;  // nullptr: no file there
  std::vector<std::string> flags;
  std::string sent;
  std::string text;  // what the capture holds before its trailer; a regex with stamps
  bool stamped = false;
};
void PrintTo(const ModeRow& r, std::ostream* os) {
  *os << r.name;
}

class CaptureModes : public ::testing::TestWithParam<ModeRow> {};

// What the options ask for reaches the file, and its end gets the window's trailer.
TEST_P(CaptureModes, HoldWhatCameAsItComesAndTheTrailerAtTheEnd) {
  const ModeRow& row = GetParam();
  board::Pty line;
  TempFile file(".txt");
  if (row.existing) WriteFile(file.path(), row.existing);
  std::vector<std::string> args = MonitorArgs(line.slavePath(), {"--capture", file.path()});
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  Cli cli(args);
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  line.WriteAll(row.sent);
  // The monitor has taken every byte once it has shown the last of them; when the file grows
  // while it runs is the capture writer's own test, on a clock of its own.
  std::string last;  // the sent text's last word, which every view shows as it is
  for (auto c = row.sent.rbegin(); c != row.sent.rend(); ++c) {
    const bool letter = std::isalnum(static_cast<unsigned char>(*c)) != 0;
    if (letter) last.insert(last.begin(), *c);
    if (!letter && !last.empty()) break;
  }
  EXPECT_TRUE(WaitUntil([&] { return cli.out().find(last) != std::string::npos; }, 5000))
      << cli.out();
  kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  const std::string text = ReadFile(file.path());
  ASSERT_GE(text.size(), 78u) << text;
  const std::string body = text.substr(0, text.size() - 78);
  EXPECT_TRUE(EndsWithTrailer(text, body.size())) << text;
  if (row.stamped) {
    EXPECT_TRUE(std::regex_match(body, std::regex(row.text))) << body;
  } else {
    EXPECT_EQ(body, row.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureModes,
    ::testing::Values(
        ModeRow{"New", nullptr, {}, "one\r\ntwo", "one\r\ntwo"},
        ModeRow{"Append", "old\r\n", {"--append"}, "new\r\n", "old\r\nnew\r\n"},
        ModeRow{"Overwrite", "old and longer\r\n", {"--overwrite"}, "new\r\n", "new\r\n"},
        // Byte-exact: zero bytes and what follows them are kept.
        ModeRow{"ZeroBytesKept",
                nullptr,
                {},
                std::string("ABC\0DEF\r\nline two\r\n\0\xff\0end\r\n", 27),
                std::string("ABC\0DEF\r\nline two\r\n\0\xff\0end\r\n", 27)},
        ModeRow{"Stamped",
                nullptr,
                {"--capture-timestamps"},
                "one\r\ntwo\rthree",
                kStampPattern + "one\r\n" + kStampPattern + "two\r" + kStampPattern + "three",
                true}),
    RowName());

TEST(CaptureNothingReceived, LeavesAFileThereAsItWasAndMakesNone) {
  for (const char* existing : {static_cast<const char*>(nullptr), "old\r\n"}) {
    board::Pty line;
    TempFile file(".txt");
    if (existing) WriteFile(file.path(), existing);
    Cli cli(MonitorArgs(line.slavePath(), {"--capture", file.path(), "--overwrite"}));
    ASSERT_TRUE(cli.HoldsPort(line.slavePath()));
    kill(cli.pid(), SIGTERM);
    EXPECT_EQ(cli.Wait(), 0);
    EXPECT_NE(cli.err().find("nothing was received; no capture written"), std::string::npos);
    struct stat st {};
    EXPECT_EQ(::stat(file.path().c_str(), &st) == 0, existing != nullptr);
    if (existing) {
      EXPECT_EQ(ReadFile(file.path()), existing);
    }
  }
}

// A capture taken away while the monitor runs is noticed within a second: the user is told
// with the time, and what comes next goes to a new file at the same path, or, where none can
// be made, the monitor ends with status 5.
enum class Vanish { Removed, RenamedAway, FolderRemoved };
struct VanishRow {
  const char* name;
  Vanish how;
};
void PrintTo(const VanishRow& r, std::ostream* os) {
  *os << r.name;
}

class CaptureVanishes : public ::testing::TestWithParam<VanishRow> {};

TEST_P(CaptureVanishes, IsSaidAndTheCaptureGoesOnAtItsPathWhereItCan) {
  const Vanish how = GetParam().how;
  const std::string folder = TestTempPath(".dir");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string path = folder + "/capture.txt";
  board::Pty line;
  const termios before = ModeOf(line.slavePath());
  Cli cli(MonitorArgs(line.slavePath(), {"--capture", path}), Input::Nothing, Output::Discarded);
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  line.WriteAll("one\r\n");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(path) == "one\r\n"; }, 5000));
  if (how == Vanish::RenamedAway) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
  } else {
    std::remove(path.c_str());
  }
  if (how == Vanish::FolderRemoved) {
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    EXPECT_EQ(cli.Wait(), 5) << cli.err();
    EXPECT_NE(cli.err().find("cannot write the capture " + path), std::string::npos) << cli.err();
  } else {
    EXPECT_TRUE(WaitUntil([&] { return cli.err().find("is gone") != std::string::npos; }, 5000))
        << cli.err();
    line.WriteAll("two\r\n");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path) == "two\r\n"; }, 5000)) << ReadFile(path);
    kill(cli.pid(), SIGINT);
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    const std::string text = ReadFile(path);
    EXPECT_TRUE(EndsWithTrailer(text, 5)) << text;
    if (how == Vanish::RenamedAway) {
      EXPECT_EQ(ReadFile(path + ".old"), "one\r\n");
    }
  }
  EXPECT_TRUE(std::regex_search(cli.err(), std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] the capture)")))
      << cli.err();
  EXPECT_TRUE(SameMode(ModeOf(line.slavePath()), before));
  std::remove(path.c_str());
  std::remove((path + ".old").c_str());
  ::rmdir(folder.c_str());
}

// A capture renamed away is the writer's own test; here, what the user is told and how the
// monitor ends.
INSTANTIATE_TEST_SUITE_P(Ways, CaptureVanishes,
                         ::testing::Values(VanishRow{"Removed", Vanish::Removed},
                                           VanishRow{"FolderRemoved", Vanish::FolderRemoved}),
                         RowName());

// A disk that fills: a small file system where the test may mount one, or a limit on the size
// of the files the monitor's process writes, which a write meets as it meets a full disk.
enum class Fill { SmallFileSystem, FileSizeLimit };

class FullDisk {
 public:
  explicit FullDisk(Fill fill) : folder_(TestTempPath(".fs")), fill_(fill) {
    ::mkdir(folder_.c_str(), 0700);
    if (fill == Fill::SmallFileSystem)
      mounted_ = ::mount("tarvo-test", folder_.c_str(), "tmpfs", 0, "size=128k") == 0;
  }
  ~FullDisk() {
    std::remove(File().c_str());
    if (mounted_) ::umount(folder_.c_str());
    ::rmdir(folder_.c_str());
  }
  bool ready() const { return fill_ == Fill::FileSizeLimit || mounted_; }
  std::string File() const { return folder_ + "/capture.txt"; }
  // What the monitor's process does before it starts.
  std::function<void()> Limit(std::size_t bytes) const {
    if (fill_ != Fill::FileSizeLimit) return nullptr;
    return [bytes] {
      signal(SIGXFSZ, SIG_DFL);  // as a user's shell leaves it: the program must see to it
      rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  }

 private:
  std::string folder_;
  Fill fill_;
  bool mounted_ = false;
};

class CaptureFullDisk : public ::testing::TestWithParam<Fill> {};

TEST_P(CaptureFullDisk, EndsTheMonitorWithAMessageAndKeepsWhatTheFileHeld) {
  FullDisk disk(GetParam());
  if (!disk.ready()) GTEST_SKIP() << "this user may not mount a file system";
  const std::string earlier = ImageBytes(10000, [](std::size_t i) { return char('a' + i % 26); });
  WriteFile(disk.File(), earlier);
  board::Pty line;
  const termios before = ModeOf(line.slavePath());
  Cli cli(MonitorArgs(line.slavePath(), {"--capture", disk.File(), "--append"}), Input::Nothing,
          Output::Discarded, disk.Limit(earlier.size() + 20000));
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  std::thread board([&] {
    const std::string block(4096, 'x');
    for (int i = 0; i < 100 && line.WriteAll(block); ++i) {
    }
  });
  EXPECT_EQ(cli.Wait(), 5) << cli.err();
  EXPECT_TRUE(SameMode(ModeOf(line.slavePath()), before));
  line.CloseMaster();
  board.join();
  EXPECT_NE(cli.err().find("tarvo-cli: cannot write the capture " + disk.File()), std::string::npos)
      << cli.err();
  const std::string file = ReadFile(disk.File());
  EXPECT_EQ(file.substr(0, earlier.size()), earlier);
  EXPECT_EQ(file.find_first_not_of('x', earlier.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, CaptureFullDisk,
                         ::testing::Values(Fill::SmallFileSystem, Fill::FileSizeLimit),
                         [](const auto& info) {
                           return info.param == Fill::SmallFileSystem ? "SmallFileSystem"
                                                                      : "FileSizeLimit";
                         });

// --- What the terminal shows ------------------------------------------------------------

struct DisplayRow {
  const char* name;
  std::vector<std::string> flags;
  std::vector<std::string> pieces;  // written apart, so that each comes in a read of its own
  std::string shown;                // a regex
};
void PrintTo(const DisplayRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorDisplay : public ::testing::TestWithParam<DisplayRow> {};

// How many bytes the program has read so far, from whatever it reads: the system's count.
std::uint64_t BytesReadBy(pid_t pid) {
  const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  std::smatch m;
  return std::regex_search(io, m, std::regex(R"(rchar: (\d+))")) ? std::stoull(m[1]) : 0;
}

// How many bytes the hex lines of `out` show (lines without stamps): a line's text column
// holds one character for each.
std::size_t HexBytesShown(const std::string& out) {
  static const std::regex kLine(R"(^[0-9A-F]{8} .{49}  \|(.*)\|$)");
  std::size_t shown = 0;
  std::istringstream lines(out);
  std::smatch m;
  for (std::string l; std::getline(lines, l);)
    if (std::regex_match(l, m, kLine)) shown += static_cast<std::size_t>(m.length(1));
  return shown;
}

TEST_P(MonitorDisplay, ShowsTheStreamAsTheOptionsSayWithTheCaptureUnchanged) {
  const DisplayRow& row = GetParam();
  const bool hex = std::find(row.flags.begin(), row.flags.end(), "--hex") != row.flags.end();
  board::Pty line;
  TempFile file(".txt");
  std::vector<std::string> args = MonitorArgs(line.slavePath(), {"--capture", file.path()});
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  Cli cli(args);
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  std::string sent;
  for (const auto& piece : row.pieces) {
    // Each piece is read on its own: the monitor has taken it before the next is written (a
    // line that shows nothing unread may not have been handed the piece yet). In hex, the
    // line is then quiet until the line begun has been shown.
    const std::uint64_t before = BytesReadBy(cli.pid());
    line.WriteAll(piece);
    sent += piece;
    EXPECT_TRUE(WaitUntil([&] { return BytesReadBy(cli.pid()) >= before + piece.size(); }));
    EXPECT_EQ(line.Unread(), 0);
    if (hex) {
      EXPECT_TRUE(WaitUntil([&] { return HexBytesShown(cli.out()) == sent.size(); })) << cli.out();
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return std::regex_match(cli.out(), std::regex(GetParam().shown)); }))
      << cli.out();
  kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_TRUE(std::regex_match(cli.out(), std::regex(GetParam().shown))) << cli.out();
  const std::string capture = ReadFile(file.path());
  EXPECT_EQ(capture.substr(0, sent.size()), sent);
  EXPECT_TRUE(EndsWithTrailer(capture, sent.size())) << capture;
}

INSTANTIATE_TEST_SUITE_P(
    Options, MonitorDisplay,
    ::testing::Values(
        // "串" in GB18030, its two bytes in two reads, and a board's attempt at the title bar.
        DisplayRow{"GbCharacterSplitAndEscapes",
                   {},
                   {"\xB4", "\xAE\x1B]0;x\x07\r\n"},
                   "\xE4\xB8\xB2\\\\x1B\\]0;x\\\\x07\r\n"},
        DisplayRow{"Timestamps",
                   {"--timestamps", "--encoding", "utf-8"},
                   {"one\r\nt", "wo\r\n"},
                   kStampPattern + "one\r\n" + kStampPattern + "two\r\n"},
        DisplayRow{
            "RawPassesControls", {"--encoding", "raw"}, {"\x1B[1mbold\r\n"}, "\x1B\\[1mbold\r\n"},
        DisplayRow{"Hex",
                   {"--hex"},
                   {"0123456789ABCDEFxy"},
                   "00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  "
                   "\\|0123456789ABCDEF\\|\n"
                   "00000010  78 79 {43}  \\|xy\\|\n"},
        // A quiet line shows the hex line begun; what comes next starts a line of its own.
        DisplayRow{"HexQuietEndsALine",
                   {"--hex"},
                   {"ab", "cd"},
                   "00000000  61 62 {43}  \\|ab\\|\n"
                   "00000002  63 64 {43}  \\|cd\\|\n"}),
    RowName());

// --- Memory, endings ----------------------------------------------------------------------

std::size_t PeakResidentKiB(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  std::smatch m;
  if (!std::regex_search(status, m, std::regex(R"(VmHWM:\s+(\d+) kB)"))) return 0;
  return std::stoul(m[1]);
}

// Byte i of the long stream: lines of text with code page 936 characters, no zero byte.
char StreamByte(std::size_t i) {
  static const std::string kLine = "line of text \xB4\xAE\xBF\xDA 0123456789 abcdefghij\r\n";
  return kLine[i % kLine.size()];
}

TEST(MonitorLongRun, CapturesOneHundredMegabytesWholeInMemoryThatDoesNotGrow) {
  constexpr std::size_t kTotal = 100u << 20;
  [[maybe_unused]] constexpr std::size_t kMemoryBoundKiB = 32 * 1024;
  board::Pty line;
  TempFile file(".txt");
  Cli cli(MonitorArgs(line.slavePath(), {"--capture", file.path()}), Input::Nothing,
          Output::Discarded);
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  std::string block(1u << 16, '\0');
  for (std::size_t at = 0; at < kTotal; at += block.size()) {
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = StreamByte(at + k);
    ASSERT_TRUE(line.WriteAll(block));
  }
  // All of it read: the monitor's capture holds it (written at the latest a second later).
  struct stat st {};
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ::stat(file.path().c_str(), &st) == 0 &&
               static_cast<std::size_t>(st.st_size) == kTotal;
      },
      10000));
  const std::size_t peak = PeakResidentKiB(cli.pid());
  kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_GT(peak, 0u);
  // The address sanitizer keeps freed memory in quarantine and shadows all of it: its
  // figure says nothing of the monitor's own.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(peak, kMemoryBoundKiB) << "peak resident memory, KiB";
#endif
  std::printf("peak resident memory after %zu MiB: %zu KiB\n", kTotal >> 20, peak);
  std::FILE* f = std::fopen(file.path().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::size_t at = 0, firstWrong = kTotal;
  std::string tail;
  for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), f)) > 0;) {
    for (std::size_t k = 0; k < n; ++k, ++at) {
      if (at >= kTotal) {
        tail += block[k];
      } else if (block[k] != StreamByte(at) && firstWrong == kTotal) {
        firstWrong = at;
      }
    }
  }
  std::fclose(f);
  EXPECT_EQ(firstWrong, kTotal) << "the first byte that differs";
  EXPECT_TRUE(std::regex_match(tail, kTrailer)) << tail;
}

struct EndingRow {
  const char* name;
  int signal;  // 0: standard output is closed instead
};
void PrintTo(const EndingRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorEndings : public ::testing::TestWithParam<EndingRow> {};

TEST_P(MonitorEndings, CompleteTheCaptureAndGiveThePortBackAsItWas) {
  board::Pty line;
  // The port as another program left it, which the monitor must restore.
  {
    const int fd = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY);
    const termios cooked = CookedMode(fd);
    tcsetattr(fd, TCSANOW, &cooked);
    ::close(fd);
  }
  const termios before = ModeOf(line.slavePath());
  TempFile file(".txt");
  const bool byPipe = GetParam().signal == 0;
  Cli cli(MonitorArgs(line.slavePath(), {"--capture", file.path()}), Input::Nothing,
          byPipe ? Output::Gone : Output::Collected);
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  EXPECT_FALSE(SameMode(ModeOf(line.slavePath()), before));
  const std::string sent = "the last words\r\n";
  line.WriteAll(sent);
  if (!byPipe) {
    EXPECT_TRUE(WaitUntil([&] { return cli.out() == sent; })) << cli.out();
    kill(cli.pid(), GetParam().signal);
  }
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  const std::string text = ReadFile(file.path());
  EXPECT_EQ(text.substr(0, sent.size()), sent);
  EXPECT_TRUE(EndsWithTrailer(text, sent.size())) << text;
  EXPECT_TRUE(SameMode(ModeOf(line.slavePath()), before));
  EXPECT_TRUE(PortIsFree(line.slavePath()));
}

INSTANTIATE_TEST_SUITE_P(Ways, MonitorEndings,
                         ::testing::Values(EndingRow{"SIGHUP", SIGHUP},
                                           EndingRow{"SIGTERM", SIGTERM},
                                           EndingRow{"SIGINT", SIGINT},
                                           EndingRow{"SIGPIPE", SIGPIPE},
                                           EndingRow{"StandardOutputClosed", 0}),
                         RowName());

// -p and -b are --port and --baud: either spelling opens the port at the rate asked.
struct SpellingRow {
  const char* name;
  const char* port;
  const char* baud;
};
void PrintTo(const SpellingRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorPortAndBaud : public ::testing::TestWithParam<SpellingRow> {};

TEST_P(MonitorPortAndBaud, OpenThePortAtTheRateAsked) {
  board::Pty line;
  Cli cli({"monitor", GetParam().port, line.slavePath(), GetParam().baud, "9600"});
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  // The port is locked before its settings are made.
  EXPECT_TRUE(WaitUntil([&] {
    const termios mode = ModeOf(line.slavePath());
    return cfgetispeed(&mode) == B9600 && cfgetospeed(&mode) == B9600;
  })) << cli.err();
  kill(cli.pid(), SIGTERM);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(Spellings, MonitorPortAndBaud,
                         ::testing::Values(SpellingRow{"Long", "--port", "--baud"},
                                           SpellingRow{"Short", "-p", "-b"}),
                         RowName());

// --- Sending -----------------------------------------------------------------------------

TEST(MonitorSending, APipesBytesReachTheBoardAsTheyCome) {
  board::BoardOptions options;
  options.startInBootloader = true;
  auto board = QuietBoard(options);
  Cli cli(MonitorArgs(board->path()), Input::Pipe);
  ASSERT_TRUE(cli.HoldsPort(board->path()));
  cli.Type("iap_set_flag\r\n");
  EXPECT_TRUE(WaitUntil([&] { return board->commands().size() == 1; }));
  cli.Type("iap_clear_flag\r\n");
  cli.CloseInput();  // the end of the script's input is not the end of the watch
  EXPECT_TRUE(WaitUntil([&] { return board->commands().size() == 2; }));
  EXPECT_EQ(board->commands(), (std::vector<std::string>{"iap_set_flag", "iap_clear_flag"}));
  EXPECT_EQ(cli.Wait(300), -1);
  kill(cli.pid(), SIGTERM);
  EXPECT_EQ(cli.Wait(), 0);
}

struct TerminalEndRow {
  const char* name;
  std::vector<std::string> flags;
  std::string keys;  // typed to end it; empty: a signal does
  int signal = 0;
};
void PrintTo(const TerminalEndRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorOnATerminal : public ::testing::TestWithParam<TerminalEndRow> {};

TEST_P(MonitorOnATerminal, SendsTypedLinesAndGivesTheTerminalBackAsItWas) {
  const TerminalEndRow& row = GetParam();
  board::BoardOptions options;
  options.startInBootloader = true;
  auto board = QuietBoard(options);
  std::vector<std::string> args = MonitorArgs(board->path());
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  Cli cli(args, Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("Ctrl+] q ends") != std::string::npos; }))
      << cli.err();
  // Raw while it runs: no line editing, no echo, Ctrl+C a key.
  const termios running = ModeOf(cli.terminalPath());
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u);
  cli.Type("iap_set_flag\r");  // Enter, as a terminal in raw mode hands it over
  EXPECT_TRUE(WaitUntil([&] { return board->commands().size() == 1; }));
  EXPECT_EQ(board->commands(), std::vector<std::string>{"iap_set_flag"});
  if (row.signal) {
    kill(cli.pid(), row.signal);
  } else {
    cli.Type(row.keys);
  }
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_TRUE(SameMode(ModeOf(cli.terminalPath()), cli.userMode()));
  EXPECT_TRUE(PortIsFree(board->path()));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MonitorOnATerminal,
    ::testing::Values(TerminalEndRow{"EndKeys", {}, "\x1Dq"},
                      TerminalEndRow{"EndKeysWithCtrlCPassed", {"--pass-ctrl-c"}, "\x03\x1Dq"},
                      TerminalEndRow{"CtrlC", {}, "\x03"},
                      TerminalEndRow{"SIGTERM", {}, "", SIGTERM},
                      TerminalEndRow{"SIGHUP", {}, "", SIGHUP}),
    RowName());

// --- The keys after Ctrl+] ---------------------------------------------------------------

// One step of a session on the user's terminal: bytes from the board, then keys typed, then
// what shows that they were taken before the next step.
struct Step {
  std::string board;
  std::string keys;
  std::string waitOut;  // on the screen
  std::string waitErr;  // among the program's messages
};

struct KeyRow {
  const char* name;
  std::vector<std::string> flags;
  std::vector<Step> steps;
  std::string screen;   // a regex over what the terminal showed, its CRs taken out
  std::string capture;  // a regex over the capture before its trailer
  std::string err;      // a regex the messages hold
};
void PrintTo(const KeyRow& r, std::ostream* os) {
  *os << r.name;
}

std::string WithoutCr(std::string text) {
  std::erase(text, '\r');
  return text;
}

class MonitorKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(MonitorKeys, DoWhatTheHelpSaysWhileTheStreamRuns) {
  const KeyRow& row = GetParam();
  board::Pty line;
  TempFile file(".txt");
  std::vector<std::string> args = MonitorArgs(line.slavePath(), {"--capture", file.path()});
  args.insert(args.end(), row.flags.begin(), row.flags.end());
  Cli cli(args, Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  EXPECT_TRUE(cli.err().starts_with("tarvo-cli: monitoring " + line.slavePath() +
                                    " at 115200 8N1; Ctrl+] ? for help, Ctrl+] q ends"))
      << cli.err();
  for (const Step& step : row.steps) {
    line.WriteAll(step.board);
    cli.Type(step.keys);
    EXPECT_TRUE(WaitUntil([&] {
      return cli.out().find(step.waitOut) != std::string::npos &&
             cli.err().find(step.waitErr) != std::string::npos;
    })) << "waiting for "
        << step.waitOut << step.waitErr << "\nscreen: " << cli.out() << "\nmessages: " << cli.err();
  }
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_TRUE(std::regex_match(WithoutCr(cli.out()), std::regex(row.screen))) << cli.out();
  EXPECT_TRUE(std::regex_search(cli.err(), std::regex(row.err))) << cli.err();
  // A device without modem lines is said once, however often they are asked for.
  const std::string warning = "has no modem lines";
  EXPECT_EQ(cli.err().find(warning), cli.err().rfind(warning)) << cli.err();
  const std::string capture = ReadFile(file.path());
  ASSERT_GE(capture.size(), 78u) << capture;
  const std::string body = capture.substr(0, capture.size() - 78);
  EXPECT_TRUE(std::regex_match(body, std::regex(row.capture))) << body;
  EXPECT_TRUE(EndsWithTrailer(capture, body.size())) << capture;
  EXPECT_NE(cli.err().find("tarvo-cli: the capture " + file.path() + " holds " +
                           std::to_string(capture.size()) + " bytes\n"),
            std::string::npos)
      << cli.err();
}

const std::string kMark = kStampPattern + "---- mark 1 ----";
constexpr std::string_view kKeyHelpHeading = "tarvo-cli: the keys after Ctrl+]:";
// DTR, RTS, then a break.
const std::string kLineKeys = std::string("\x1D") + "d\x1D" + "r\x1D" + "b";

INSTANTIATE_TEST_SUITE_P(
    Keys, MonitorKeys,
    ::testing::Values(
        KeyRow{"HexSwitchedMidStream",
               {"--encoding", "utf-8"},
               {{"ab\r\n", "", "ab", ""},
                {"", "\x1Dh", "", "hex view on"},
                {"xy", "", "|xy|", ""},
                {"", "\x1DH", "", "hex view off"},
                {"z\r\n", "", "z", ""}},
               "ab\n00000004  78 79 {43}  \\|xy\\|\nz\n",
               "ab\r\nxyz\r\n",
               "hex view on\n(.|\n)*hex view off\n"},
        KeyRow{"TimestampsSwitchedMidStream",
               {"--encoding", "utf-8"},
               {{"one\r\n", "", "one", ""},
                {"", "\x1Dt", "", "time stamps on"},
                {"two\r\n", "", "two", ""},
                {"", "\x1Dt", "", "time stamps off"},
                {"three\r\n", "", "three", ""}},
               "one\n" + kStampPattern + "two\nthree\n",
               "one\r\ntwo\r\nthree\r\n",
               "time stamps on"},
        // A mark ends the line it falls in, on the screen; the capture keeps the board's
        // bytes as they came unless its lines are stamped.
        KeyRow{"MarkOnTheScreen",
               {},
               {{"before", "", "before", ""},
                {"", "\x1Dm", "mark 1", ""},
                {"after\r\n", "", "after", ""}},
               "before\n" + kMark + "\nafter\n",
               "beforeafter\r\n",
               ""},
        KeyRow{"MarkInAStampedCapture",
               {"--capture-timestamps"},
               {{"before", "", "before", ""},
                {"", "\x1Dm", "mark 1", ""},
                {"after\r\n", "", "after", ""}},
               "before\n" + kMark + "\nafter\n",
               kStampPattern + "before\r\n" + kMark + "\r\n" + kStampPattern + "after\r\n",
               ""},
        // What the list holds: MonitorKeyHelp below.
        KeyRow{"HelpListsTheKeys",
               {},
               {{"x", "\x1D?", "x", std::string(kKeyHelpHeading)}},
               "x\n",
               "x",
               "the keys after Ctrl\\+\\]:\n"},
        // The typed line is ended before the board's answer, and the counts follow both ways.
        KeyRow{"LocalEchoAndTheCounts",
               {"--local-echo"},
               {{"prompt> ", "", "prompt> ", ""},
                {"", "abc", "abc", ""},
                {"reply\r\n", "", "reply", ""},
                {"", "\x1Ds", "", "sent"}},
               "prompt> abc\nreply\n",
               "prompt> reply\r\n",
               "tarvo-cli: " + std::string(".+") +
                   " at 115200 8N1, DTR off, RTS off; 15 bytes received, 3 sent\n"},
        KeyRow{"ModemLinesOnAPseudoTerminalWarnOnce",
               {"--dtr", "on"},
               {{"x", kLineKeys, "x", "has no modem lines"}, {"", "\x1Ds", "", "sent"}},
               "x\n",
               "x",
               "warning: the port .+ has no modem lines; DTR, RTS and break do nothing there\n"
               "(.|\n)*DTR off, RTS off"}),
    RowName());

// What `?` lists is the table the keys are taken from, row by row and in its order, with
// nothing else among them.
TEST(MonitorKeyHelp, ListsEveryRowOfTheKeyTable) {
  board::Pty line;
  Cli cli(MonitorArgs(line.slavePath()), Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  cli.Type("\x1D?");
  // Nothing more is said until the end key, so the list is what follows its heading.
  const std::string lastRow = std::string(std::rbegin(cli::kMonitorKeys)->does) + "\n";
  EXPECT_TRUE(WaitUntil([&] { return cli.err().ends_with(lastRow); })) << cli.err();
  const std::string said = cli.err();
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_EQ(RowsOf(said, std::string(kKeyHelpHeading), kKeyLinePattern), MonitorKeyRows()) << said;
}

// Break, DTR and RTS as the serial layer sees them: the test double in a child of the test,
// with a terminal of its own, since a pseudo-terminal shows none of them.
TEST(MonitorLineControls, ReachTheSerialLayerFromTheOptionsAndTheKeys) {
  TempFile trace(".txt");
  const std::string tracePath = trace.path();
  Cli cli({}, Input::Terminal, Output::Collected, [tracePath] {
    serial::FakeSerial fake;
    fake.available = {1};
    std::vector<std::string> calls;
    fake.trace = &calls;
    // The double's line stays quiet: its waits are the keys'.
    fake.onWait = [](int ms) {
      pollfd keys{STDIN_FILENO, POLLIN, 0};
      ::poll(&keys, 1, ms);
    };
    cli::MonitorOptions o;
    o.port.port = "COM1";
    o.dtr = true;
    o.rts = false;
    const int status = cli::Monitor(o, fake);
    std::string text;
    for (const std::string& call : calls)
      if (call.starts_with("SerialSetModemLine") || call.starts_with("SerialSendBreak"))
        text += call + '\n';
    WriteFile(tracePath, text);
    _exit(status);
  });
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  cli.Type(kLineKeys);
  EXPECT_TRUE(WaitUntil([&] { return cli.err().find("break sent") != std::string::npos; }))
      << cli.err();
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  EXPECT_EQ(ReadFile(tracePath),
            "SerialSetModemLine 1 0 1\n"  // --dtr on
            "SerialSetModemLine 1 1 0\n"  // --rts off
            "SerialSetModemLine 1 0 0\n"  // d
            "SerialSetModemLine 1 1 1\n"  // r
            "SerialSendBreak 1 0\n");     // b
  EXPECT_NE(cli.err().find("tarvo-cli: DTR off\ntarvo-cli: RTS on\ntarvo-cli: break sent\n"),
            std::string::npos)
      << cli.err();
}

// --- A port that goes away ---------------------------------------------------------------

// "app: running, line N" for N from `from`, `count` of them.
std::string AppLines(int from, int count) {
  std::string lines;
  for (int i = from; i < from + count; ++i)
    lines += "app: running, line " + std::to_string(i) + "\r\n";
  return lines;
}

// The whole lines of one run of the board's application that `text` holds from `at`: lines
// numbered one up from the first, which is `from`. Returns how many.
int RunLength(const std::string& text, std::size_t at, int& from) {
  std::smatch m;
  const std::string rest = text.substr(at);
  if (!std::regex_search(rest, m, std::regex(R"(^app: running, line (\d+)\r\n)"))) return 0;
  from = std::stoi(m[1]);
  int n = 0;
  while (text.compare(at, AppLines(from + n, 1).size(), AppLines(from + n, 1)) == 0)
    at += AppLines(from + n++, 1).size();
  return n;
}

board::BoardOptions TalkingBoard(const std::string& link) {
  board::BoardOptions options;
  options.link = link;
  options.appLineIntervalMs = 30;
  return options;
}

// Waits until a program has tried `tries` times to open the port at `path`, which is not
// there: the test's lock at that name is read once by every try, and removed afterwards.
void AwaitTriesAt(const std::string& path, int tries) {
  const std::string folder = serial::posix::LockFolder();
  const std::string name = serial::posix::LockFileName(path);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  {
    std::ofstream lock(folder + "/" + name);
    char owner[16];
    std::snprintf(owner, sizeof owner, "%10d\n", static_cast<int>(getpid()));
    lock << owner;
  }
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
  int opens = 0;
  const bool tried = WaitUntil([&] {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name == e->name) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return opens >= tries;
  });
  ::close(watch);
  std::remove((folder + "/" + name).c_str());
  ASSERT_TRUE(tried) << opens << " tries at " << path;
}

TEST(MonitorReconnect, WaitsForTheSameDeviceAndTheCaptureHoldsBothParts) {
  const std::string link = TestTempPath(".port");
  TempFile file(".txt");
  auto board = std::make_unique<board::VirtualBoard>(TalkingBoard(link));
  board->Start();
  Cli cli(MonitorArgs(link, {"--reconnect", "--capture", file.path()}));
  int from = 0;
  ASSERT_TRUE(WaitUntil([&] { return RunLength(cli.out(), 0, from) >= 3; })) << cli.out();
  board.reset();  // unplugged: the device and its path are gone
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("was lost") != std::string::npos; }));
  // The device stays away through two of the monitor's tries. A try at a path that is not
  // there leaves no trace, so the test's own lock stands at the absent device's name
  // meanwhile: each try reads it (and is refused by it) before it looks for the device.
  ASSERT_NO_FATAL_FAILURE(AwaitTriesAt(link, 2));
  const std::string firstPart = cli.out();
  board = std::make_unique<board::VirtualBoard>(TalkingBoard(link));
  board->Start();
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("is back") != std::string::npos; }))
      << cli.err();
  EXPECT_TRUE(WaitUntil([&] { return RunLength(cli.out(), firstPart.size(), from) >= 3; }))
      << cli.out();
  kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  // Said with the time, as the capture's own messages are.
  EXPECT_TRUE(std::regex_match(
      cli.err(), std::regex("tarvo-cli: monitoring " + link + " at 115200 8N1\n" +
                            "tarvo-cli: " + kStampPattern + "the port " + link +
                            " was lost; waiting for it to come back\ntarvo-cli: " + kStampPattern +
                            "the port " + link + " is back\ntarvo-cli: the capture " + file.path() +
                            " holds \\d+ bytes\n")))
      << cli.err();
  // Each part is a run of a board's lines, whole. What a board says before the port is open
  // is not part of it: the open flushes the line, as the window's does.
  const std::string out = cli.out();
  int firstFrom = 0, secondFrom = 0;
  EXPECT_EQ(out.substr(0, firstPart.size()), firstPart);
  // The numbers of the two runs may even join up: where one ends is where the loss was.
  const int first = RunLength(firstPart, 0, firstFrom);
  const int second = RunLength(out, firstPart.size(), secondFrom);
  EXPECT_EQ(firstPart, AppLines(firstFrom, first));
  EXPECT_GE(first, 3);
  EXPECT_GE(second, 3);
  EXPECT_EQ(out, AppLines(firstFrom, first) + AppLines(secondFrom, second)) << out;
  const std::string capture = ReadFile(file.path());
  EXPECT_EQ(capture.substr(0, out.size()), out);
  EXPECT_TRUE(EndsWithTrailer(capture, out.size())) << capture;
}

TEST(MonitorReconnect, WithoutItALostPortEndsTheMonitorWithItsStatusAndTheCaptureSaved) {
  const std::string link = TestTempPath(".port");
  TempFile file(".txt");
  auto board = std::make_unique<board::VirtualBoard>(TalkingBoard(link));
  board->Start();
  Cli cli(MonitorArgs(link, {"--capture", file.path()}));
  int from = 0;
  ASSERT_TRUE(WaitUntil([&] { return RunLength(cli.out(), 0, from) >= 2; })) << cli.out();
  board.reset();
  EXPECT_EQ(cli.Wait(), 3);
  EXPECT_TRUE(std::regex_match(
      cli.err(),
      std::regex("tarvo-cli: monitoring " + link + " at 115200 8N1\ntarvo-cli: " + kStampPattern +
                 "the port " + link + " was lost\ntarvo-cli: the capture " + file.path() +
                 " holds \\d+ bytes\n")))
      << cli.err();
  const std::string out = cli.out();
  const int lines = RunLength(out, 0, from);
  EXPECT_EQ(out, AppLines(from, lines));
  EXPECT_TRUE(EndsWithTrailer(ReadFile(file.path()), out.size()));
}

// A port absent at start is waited for, said once, and monitored once it is there; a stop
// signal ends the wait as it ends a run.
TEST(MonitorReconnect, WaitsForAPortThatIsNotThereAtStart) {
  const std::string link = TestTempPath(".port");
  for (const bool comes : {true, false}) {
    Cli cli(MonitorArgs(link, {"--reconnect"}));
    const std::string waiting = "tarvo-cli: the port " + link + " is not there; waiting for it\n";
    ASSERT_TRUE(WaitUntil([&] { return cli.err() == waiting; })) << cli.err();
    std::unique_ptr<board::VirtualBoard> board;
    if (comes) {
      board = std::make_unique<board::VirtualBoard>(TalkingBoard(link));
      board->Start();
      int from = 0;
      EXPECT_TRUE(WaitUntil([&] { return RunLength(cli.out(), 0, from) >= 3; })) << cli.out();
    }
    kill(cli.pid(), SIGINT);
    EXPECT_EQ(cli.Wait(), 0) << cli.err();
    EXPECT_EQ(cli.err(),
              comes ? waiting + "tarvo-cli: monitoring " + link + " at 115200 8N1\n" : waiting)
        << comes;
  }
}

// Zero bytes wherever the reads fall, every byte value, a character split beside a zero: the
// capture holds exactly what was sent, then the trailer.
class CaptureStreams : public ::testing::TestWithParam<ZeroStream> {};

TEST_P(CaptureStreams, HoldEveryByteSentThenTheTrailer) {
  const ZeroStream& stream = GetParam();
  board::Pty line;
  TempFile file(".txt");
  Cli cli(MonitorArgs(line.slavePath(), {"--capture", file.path(), "--encoding", "raw"}));
  ASSERT_TRUE(cli.HoldsPort(line.slavePath())) << cli.err();
  for (const std::string& read : stream.reads) line.WriteAll(read);
  const std::string sent = stream.Bytes();
  // Shown unchanged, so every byte has been taken once as many have been shown.
  EXPECT_TRUE(WaitUntil([&] { return cli.out().size() >= sent.size(); }, 5000));
  kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
  const std::string text = ReadFile(file.path());
  EXPECT_EQ(text.substr(0, sent.size()), sent);
  EXPECT_TRUE(EndsWithTrailer(text, sent.size())) << text.size();
}

INSTANTIATE_TEST_SUITE_P(Streams, CaptureStreams, ::testing::ValuesIn(ZeroStreams()), RowName());

// --- File transfers after Ctrl+] ----------------------------------------------------------

// One of lrzsz's programs as it runs on a board's console: `fd` its standard input and output,
// its messages dropped, in a folder of the test's.
class Lrzsz {
 public:
  Lrzsz(int fd, const std::string& folder, std::vector<std::string> args) {
    std::vector<char*> argv;  // made before the fork, as Cli's
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null < 0 || chdir(folder.c_str()) != 0) _exit(126);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Lrzsz() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Lrzsz(const Lrzsz&) = delete;
  Lrzsz& operator=(const Lrzsz&) = delete;

  // Its exit status; -1 while it runs after `ms`.
  int Wait(int ms = 30000) {
    int raw = 0;
    if (status_ < 0 && WaitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, ms))
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A console line may stall once, in one direction, after `at` bytes have gone that way: the
// bytes that way are held for `ms`, while the other way goes on.
struct ConsoleStall {
  bool towardConsole = true;
  std::int64_t at = -1;  // none
  int ms = 0;
};

// The monitor's line to a board's console with lrzsz on it: the monitor's pseudo-terminal
// relayed to a socket pair whose far end is lrzsz's standard input and output. Not a terminal
// there: lrzsz flushes its terminal's input and output at times (as it ends, after a block),
// and on a pseudo-terminal such a flush takes back its last answer (the ACK of a batch's end)
// when the relay has not read it yet, or drops a cancel that has just come.
class ConsoleLine {
 public:
  explicit ConsoleLine(ConsoleStall stall = {}) : stall_(stall) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0)
      throw std::runtime_error("no socket pair");
    relay_ = std::thread([this] { Relay(); });
  }
  ~ConsoleLine() {
    stop_ = true;
    relay_.join();
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }
  ConsoleLine(const ConsoleLine&) = delete;
  ConsoleLine& operator=(const ConsoleLine&) = delete;

  const std::string& device() const { return pty_.slavePath(); }
  int console() const { return sockets_[1]; }
  // Bytes that have gone the stall's way, counted before a stall holds them.
  std::int64_t passed() const { return passed_; }
  // The board's own text, while nothing runs on its console.
  void Print(std::string_view text) { pty_.WriteAll(text); }

 private:
  void Relay() {
    char buffer[4096];
    while (!stop_) {
      pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {sockets_[0], POLLIN, 0}};
      EndStall();
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(pty_.master(), buffer, sizeof buffer);
        if (n > 0) Pass(true, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(sockets_[0], buffer, sizeof buffer);
        if (n > 0) Pass(false, std::string_view(buffer, static_cast<std::size_t>(n)));
      }
    }
  }

  void Pass(bool toConsole, std::string_view bytes) {
    if (toConsole == stall_.towardConsole) {
      const std::int64_t before = passed_;
      passed_ += static_cast<std::int64_t>(bytes.size());
      if (holding_) {
        held_ += bytes;
        return;
      }
      if (stall_.at >= before && stall_.at < passed_) {
        const auto cut = static_cast<std::size_t>(stall_.at - before);
        Put(toConsole, bytes.substr(0, cut));
        held_ = bytes.substr(cut);
        holding_ = true;
        heldUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(stall_.ms);
        return;
      }
    }
    Put(toConsole, bytes);
  }

  // The stalled way lets its bytes go once its time is up; the other goes on meanwhile.
  void EndStall() {
    if (!holding_ || std::chrono::steady_clock::now() < heldUntil_) return;
    holding_ = false;
    stall_.at = -1;
    Put(stall_.towardConsole, held_);
  }

  void Put(bool toConsole, std::string_view bytes) {
    if (toConsole) {
      (void)!::write(sockets_[0], bytes.data(), bytes.size());
    } else {
      pty_.WriteAll(bytes, &stop_);
    }
  }

  ConsoleStall stall_;
  std::atomic<std::int64_t> passed_{0};
  bool holding_ = false;
  std::string held_;
  std::chrono::steady_clock::time_point heldUntil_;
  board::Pty pty_;
  int sockets_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread relay_;
};

bool HaveLrzsz() {
  return access("/usr/bin/rb", X_OK) == 0 && access("/usr/bin/sb", X_OK) == 0 &&
         access("/usr/bin/rx", X_OK) == 0;
}

// Bytes of every value, the protocols' own among them, the same for every run.
std::string FileBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

struct TransferRow {
  const char* name;
  bool sending;  // from the monitor; else the far end sends
  std::vector<std::pair<std::string, std::string>> files;  // the sender's folder
  std::vector<std::string> far;                            // lrzsz's program and arguments
  std::string keys;  // after Ctrl+]; "{d}" stands for the sender's folder
  std::vector<std::pair<std::string, std::string>> before = {};  // the receiver's, before
  std::vector<std::pair<std::string, std::string>> after = {};   // and after; else `files`
  std::string ends = "success, 1154 bytes";                      // the end mark's words
  bool farFails = false;
  std::string errHas = "";
  bool padded = false;  // XMODEM: the received file is padded to its last block
};
void PrintTo(const TransferRow& r, std::ostream* os) {
  *os << r.name;
}

const std::vector<std::pair<std::string, std::string>> kTwoFiles = {
    {"data 1.bin", FileBytes(1025, 1)}, {"\xE6\x95\xB0\xE6\x8D\xAE.bin", FileBytes(129, 2)}};

class MonitorTransfers : public ::testing::TestWithParam<TransferRow> {};

// The keys drive a transfer with lrzsz on the far end of the line, the board's text around it
// shown and captured, the transfer's own bytes in neither, and the monitor going on after.
TEST_P(MonitorTransfers, MoveTheFilesExactlyAndMarkTheCapture) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  const TransferRow& row = GetParam();
  ConsoleLine line;
  TempFolder from("_from"), to("_to");
  for (const auto& [name, bytes] : row.files) WriteFile(from / name, bytes);
  for (const auto& [name, bytes] : row.before) WriteFile(to / name, bytes);
  TempFile capture(".txt");
  Cli cli(MonitorArgs(line.device(), {"--capture", capture.path(), "--receive-dir", to.path()}),
          Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  line.Print("before\r\n");
  ASSERT_TRUE(WaitUntil([&] { return cli.out().find("before") != std::string::npos; }));
  cli.Type("\x1D" + InFolder(row.keys, from.path()));
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("Esc cancels") != std::string::npos; }))
      << cli.err();
  std::vector<std::string> args = row.far;
  if (!row.sending)
    for (const auto& file : row.files) args.push_back(file.first);
  Lrzsz peer(line.console(), row.sending ? to.path() : from.path(), args);
  const int farStatus = peer.Wait();
  EXPECT_EQ(farStatus != 0, row.farFails) << farStatus << "\n" << cli.err();
  const std::string kind =
      row.sending ? (row.keys[0] == 'x' ? "XMODEM-1K send" : "YMODEM send") : "YMODEM receive";
  const std::string ended = "---- " + kind + " ends: " + row.ends + " ----";
  ASSERT_TRUE(WaitUntil([&] { return cli.out().find(ended) != std::string::npos; }))
      << cli.out() << cli.err();
  line.Print("after\r\n");
  EXPECT_TRUE(WaitUntil([&] { return cli.out().find("after") != std::string::npos; }));
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();

  const auto& want = row.after.empty() ? row.files : row.after;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : want) {
    names.push_back(name);
    if (row.padded) {
      EXPECT_TRUE(SameUpToPadding(bytes, ReadFile(to / name))) << name;
    } else {
      EXPECT_EQ(ReadFile(to / name), bytes) << name;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(to.path()), names);
  EXPECT_NE(cli.err().find(row.errHas), std::string::npos) << cli.err();
  const std::string marks = kStampPattern + "---- " + kind + " begins ----\r\n" + kStampPattern +
                            std::regex_replace(ended, std::regex(R"([()+])"), R"(\$&)");
  // The screen and the capture hold the board's text and the marks: no start byte, block or
  // answer of the transfer's. What a far end says to a cancel (lrzsz's own CANs) comes after.
  const std::string screenAfter = row.farFails ? "(.|\n)*" : "";
  EXPECT_TRUE(std::regex_match(WithoutCr(cli.out()), std::regex("before\n" + WithoutCr(marks) +
                                                                "\n" + screenAfter + "after\n")))
      << cli.out();
  const std::string text = ReadFile(capture.path());
  ASSERT_GE(text.size(), 78u) << text;
  EXPECT_TRUE(std::regex_match(
      text.substr(0, text.size() - 78),
      std::regex("before\r\n" + marks + "\r\n" + (row.farFails ? "(.|\n|\r)*" : "") + "after\r\n")))
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    WithLrzsz, MonitorTransfers,
    ::testing::Values(
        // Tab completes a name with a space, quoted; the second path is typed whole.
        TransferRow{"YmodemToRb",
                    true,
                    kTwoFiles,
                    {"/usr/bin/rb"},
                    "y{d}/da\t {d}/\xE6\x95\xB0\xE6\x8D\xAE.bin\r"},
        TransferRow{"Xmodem1kToRx",
                    true,
                    {{"image.bin", FileBytes(2100, 3)}},
                    {"/usr/bin/rx", "-c", "got.bin"},
                    "x{d}/im\t\r",
                    {},
                    {{"got.bin", FileBytes(2100, 3)}},
                    "success, 2100 bytes",
                    false,
                    "",
                    true},
        TransferRow{"YmodemFromSb", false, kTwoFiles, {"/usr/bin/sb"}, "Y"},
        // An existing file stays: the batch ends there, the far end told, the file before
        // it saved.
        TransferRow{"YmodemFromSbOntoAnExistingFile",
                    false,
                    kTwoFiles,
                    {"/usr/bin/sb"},
                    "Y",
                    {{"\xE6\x95\xB0\xE6\x8D\xAE.bin", "mine"}},
                    {{"data 1.bin", kTwoFiles[0].second}, {"\xE6\x95\xB0\xE6\x8D\xAE.bin", "mine"}},
                    "refused",
                    true,
                    "is there already; it was kept"}),
    RowName());

// Esc at the path's prompt: nothing goes on the line, and the keys reach the board again.
TEST(MonitorTransferPrompt, EscGivesUpWithNothingSent) {
  board::Pty line;
  TempFolder from;
  WriteFile(from / "a.bin", "abc");
  Cli cli(MonitorArgs(line.slavePath()), Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  cli.Type("\x1Dy" + from / "a" + "\t\x1B");
  ASSERT_TRUE(WaitUntil([&] {
    return cli.err().find("tarvo-cli: YMODEM send given up; nothing sent\n") != std::string::npos;
  })) << cli.err();
  cli.Type("z");
  std::string heard;
  EXPECT_TRUE(WaitUntil([&] {
    char buffer[256];
    const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
    if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
    return !heard.empty() && heard.back() == 'z';
  }));
  EXPECT_EQ(heard, "z");
  line.WriteAll("still here\r\n");
  EXPECT_TRUE(WaitUntil([&] { return cli.out().find("still here") != std::string::npos; }));
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
}

struct CancelRow {
  const char* name;
  bool sending;
  std::string key;  // what cancels
  std::int64_t at;  // where the way to the monitor stalls: between two blocks or answers
};
void PrintTo(const CancelRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorTransferCancel : public ::testing::TestWithParam<CancelRow> {};

// A cancel mid-transfer, while what comes to the monitor stalls: CAN CAN tells the far end,
// which ends at once rather than after its time-outs, no partial file is left under its name
// by this end, and the monitor goes on. The far end hears the cancel while it waits: lrzsz
// may take a cancel glued to a block for the block's rest, or drop it as it flushes its input
// after one, and wait on.
TEST_P(MonitorTransferCancel, TellsTheFarEndAndTheMonitorGoesOn) {
  if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  const CancelRow& row = GetParam();
  constexpr std::int64_t kStallMs = 4000;
  ConsoleLine line({false, row.at, kStallMs});
  TempFolder from("_from"), to("_to");
  WriteFile(from / "big.bin", FileBytes(1 << 20, 4));
  Cli cli(MonitorArgs(line.device(), {"--receive-dir", to.path()}), Input::Terminal);
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("for help") != std::string::npos; }))
      << cli.err();
  cli.Type(row.sending ? "\x1Dy" + from / "big.bin" + "\r" : std::string("\x1DY"));
  ASSERT_TRUE(WaitUntil([&] { return cli.err().find("Esc cancels") != std::string::npos; }))
      << cli.err();
  Lrzsz peer(line.console(), row.sending ? to.path() : from.path(),
             row.sending ? std::vector<std::string>{"/usr/bin/rb"}
                         : std::vector<std::string>{"/usr/bin/sb", "big.bin"});
  // Counted as the stall begins.
  ASSERT_TRUE(WaitUntil([&] { return line.passed() > row.at; }, 20000));
  cli.Type(row.key);
  const std::string kind = row.sending ? "YMODEM send" : "YMODEM receive";
  EXPECT_TRUE(WaitUntil(
      [&] {
        return cli.err().find("tarvo-cli: " + kind + " ended: cancelled") != std::string::npos;
      },
      20000))
      << cli.err();
  // Well before the far end's own time-outs would end it (ten tries of six seconds and more).
  const int farStatus = peer.Wait(5000);
  EXPECT_GT(farStatus, 0) << cli.err();
  if (!row.sending) {
    EXPECT_EQ(FolderNames(to.path()), std::vector<std::string>{});
  }
  line.Print("after\r\n");
  EXPECT_TRUE(WaitUntil([&] { return cli.out().find("after") != std::string::npos; }, 10000))
      << cli.out();
  cli.Type("\x1Dq");
  EXPECT_EQ(cli.Wait(), 0) << cli.err();
}

INSTANTIATE_TEST_SUITE_P(Keys, MonitorTransferCancel,
                         // rb's answers, a byte each; sb's blocks 0 and on, of 128 bytes.
                         ::testing::Values(CancelRow{"EscDuringASend", true, "\x1B", 40},
                                           CancelRow{"CtrlCDuringAReceive", false, "\x03",
                                                     488 * 133}),
                         RowName());

}  // namespace
