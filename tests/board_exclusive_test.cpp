// A host that dies holding the virtual board's port, as a crash or kill -9 leaves it: the
// next host, an ordinary user's, opens the port at once. Root passes the exclusive flag by,
// so the programs run as an ordinary user. And the board itself ends when asked, however
// full the line it talks on.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "board/pty.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// This user when it is not root; otherwise "nobody", or none.
bool OrdinaryUser(User& user) {
  if (::geteuid() != 0) {
    user = {::getuid(), ::getgid()};
    return true;
  }
  const passwd* p = ::getpwnam("nobody");
  if (!p) return false;
  user = {p->pw_uid, p->pw_gid};
  return true;
}

// A program started as `user`, its standard output a pipe the test reads.
class Process {
 public:
  // With `withInput`, its standard input is a pipe the test writes (Type), else /dev/null.
  Process(std::vector<std::string> args, const User& user, bool withInput = false) {
    int out[2], in[2] = {-1, -1};
    if (::pipe(out) != 0) return;
    if (withInput && ::pipe(in) != 0) return;
    // Made before the fork: the child may not allocate (see run_process.h).
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(in[0] >= 0 ? in[0] : null, 0);
      dup2(out[1], 1);
      dup2(null, 2);
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
        _exit(126);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (in[0] >= 0) ::close(in[0]);
    in_ = in[1];
  }
  ~Process() {
    if (Running()) ::kill(pid_, SIGKILL);
    Reap();
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
  }

  void Type(const std::string& text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  pid_t pid() const { return pid_; }
  bool Running() {
    if (ended_ || pid_ <= 0) return false;
    if (::waitpid(pid_, &raw_, WNOHANG) != pid_) return true;
    ended_ = true;
    return false;
  }
  // How it ended, once Running has seen it end.
  bool ExitedWith(int status) const {
    return ended_ && WIFEXITED(raw_) && WEXITSTATUS(raw_) == status;
  }
  void Reap() {
    if (pid_ > 0 && !ended_) ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  // The first line it prints, within the deadline.
  std::string FirstLine() {
    std::string line;
    WaitUntil([&] {
      pollfd p{out_, POLLIN, 0};
      char c = 0;
      while (::poll(&p, 1, 0) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
      return c == '\n';
    });
    return line;
  }
  // Whether it prints `text` within the deadline.
  bool Prints(const std::string& text) {
    return WaitUntil(
        [&] {
          pollfd p{out_, POLLIN, 0};
          char buffer[256];
          while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            printed_.append(buffer, static_cast<std::size_t>(n));
          }
          return printed_.find(text) != std::string::npos;
        },
        10000);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string printed_;
  int raw_ = 0;
  bool ended_ = false;
};

// Whether the device is marked exclusive now. Root's look is brief: a descriptor held here
// would count as a host.
bool Exclusive(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;  // refused: held exclusive from an ordinary user's side
  int exclusive = 0;
  const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return known && exclusive != 0;
}

// The board looks for an abandoned flag only once no host has written for a while: the
// host killed just after the board heard it is let go too, once its line has gone quiet.
struct KilledHostRow {
  const char* name;
  std::string typed;   // what the host sends the board before it dies; empty: nothing
  std::string answer;  // what the board says back, seen on the host's output
};
void PrintTo(const KilledHostRow& r, std::ostream* os) {
  *os << r.name;
}

class VirtualBoardPort : public ::testing::TestWithParam<KilledHostRow> {};

TEST_P(VirtualBoardPort, AHostKilledHoldingItDoesNotKeepTheNextOneOut) {
  const KilledHostRow& row = GetParam();
  User user;
  if (!OrdinaryUser(user)) GTEST_SKIP() << "no ordinary user to run the programs as";
  const std::string link = TestTempPath(".board");
  Process board({TARVO_BOARD_PATH, "--link", link, "--app-interval", "0"}, user);
  ASSERT_EQ(board.FirstLine(), link);
  const std::vector<std::string> monitor = {TARVO_CLI_PATH, "monitor", "--port", link};

  Process first(monitor, user, !row.typed.empty());
  ASSERT_TRUE(WaitUntil([&] { return Exclusive(link); }, 10000)) << "the first host never opened";
  if (!row.typed.empty()) {
    first.Type(row.typed);
    ASSERT_TRUE(first.Prints(row.answer)) << "the board never answered the first host";
  }
  ::kill(first.pid(), SIGKILL);
  first.Reap();

  ASSERT_TRUE(WaitUntil([&] { return !Exclusive(link); }, 10000))
      << "the port stayed exclusive after its host died";
  Process second(monitor, user);
  EXPECT_TRUE(WaitUntil([&] { return Exclusive(link) || !second.Running(); }, 10000));
  EXPECT_TRUE(second.Running()) << "the second host's open was refused";
}

INSTANTIATE_TEST_SUITE_P(Hosts, VirtualBoardPort,
                         ::testing::Values(KilledHostRow{"Silent", "", ""},
                                           KilledHostRow{"JustHeard", "iap\r\n",
                                                         "entering the bootloader"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pair's own look, with the holders in this process: the holder it found last is looked
// at first, and neither a holder that stays nor a second one that took over is taken for gone.
TEST(PseudoTerminalFlag, IsClearedOnlyOnceTheLastHolderHasLetGo) {
  board::Pty pty;
  auto open = [&] { return ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); };
  auto exclusive = [](int fd) {
    int flag = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &flag), 0);
    return flag != 0;
  };
  // Both opened before the flag is set: an ordinary user is refused once it is.
  const int first = open(), second = open();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::ioctl(first, TIOCEXCL), 0);
  EXPECT_FALSE(pty.FreeIfAbandoned()) << "held by its first host";
  EXPECT_FALSE(pty.FreeIfAbandoned()) << "still held by its first host";
  ::close(first);
  EXPECT_FALSE(pty.FreeIfAbandoned()) << "held by a second descriptor after the first let go";
  EXPECT_TRUE(exclusive(second));
  ::close(second);
  EXPECT_TRUE(pty.FreeIfAbandoned()) << "nobody holds it";
  const int next = open();
  ASSERT_GE(next, 0) << "the next host was refused";
  EXPECT_FALSE(exclusive(next));
  ::close(next);
}

// What a process has written so far and how many write calls it made (the kernel counts a
// call that wrote nothing too).
struct Writes {
  long long bytes = -1, calls = -1;
};
Writes WritesOf(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  Writes w;
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "wchar:") w.bytes = value;
    if (key == "syscw:") w.calls = value;
  }
  return w;
}

TEST(VirtualBoardProcess, ATermSignalEndsItThoughNobodyReadsItsLine) {
  const User self{::getuid(), ::getgid()};
  const std::string link = TestTempPath(".board");
  Process board({TARVO_BOARD_PATH, "--link", link, "--app-interval", "1"}, self);
  ASSERT_EQ(board.FirstLine(), link);
  // The application's lines go unread until the line is full: the board then tries to write
  // again and again and nothing is taken.
  Writes taken = WritesOf(board.pid());
  ASSERT_GE(taken.calls, 0) << "no /proc/PID/io to see the board's writes";
  const bool full = WaitUntil(
      [&] {
        const Writes now = WritesOf(board.pid());
        if (now.bytes != taken.bytes) taken = now;
        return now.bytes == taken.bytes && now.calls >= taken.calls + 2;
      },
      30000);
  ASSERT_TRUE(full) << "the board's line never filled";

  const auto asked = std::chrono::steady_clock::now();
  ::kill(board.pid(), SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return !board.Running(); }, 2000))
      << "the board went on after SIGTERM with its line full";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - asked)
                      .count();
  std::printf("ended %lld ms after SIGTERM\n", static_cast<long long>(ms));
  EXPECT_TRUE(board.ExitedWith(0));
  struct stat st {};
  EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the board left its link " << link;
}

}  // namespace
