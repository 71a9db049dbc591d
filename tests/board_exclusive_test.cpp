// A host that dies holding the virtual board's port, as a crash or kill -9 leaves it: the
// next host, an ordinary user's, opens the port at once. Root passes the exclusive flag by,
// so the programs run as an ordinary user.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
  Process(std::vector<std::string> args, const User& user) {
    int out[2];
    if (::pipe(out) != 0) return;
    // Made before the fork: the child may not allocate (see run_process.h).
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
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
  }
  ~Process() {
    if (Running()) ::kill(pid_, SIGKILL);
    Reap();
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }
  bool Running() {
    if (ended_ || pid_ <= 0) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    ended_ = true;
    return false;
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

 private:
  pid_t pid_ = -1;
  int out_ = -1;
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

TEST(VirtualBoardPort, AHostKilledHoldingItDoesNotKeepTheNextOneOut) {
  User user;
  if (!OrdinaryUser(user)) GTEST_SKIP() << "no ordinary user to run the programs as";
  const std::string link = TestTempPath(".board");
  Process board({TARVO_BOARD_PATH, "--link", link}, user);
  ASSERT_EQ(board.FirstLine(), link);
  const std::vector<std::string> monitor = {TARVO_CLI_PATH, "monitor", "--port", link};

  Process first(monitor, user);
  ASSERT_TRUE(WaitUntil([&] { return Exclusive(link); }, 10000)) << "the first host never opened";
  ::kill(first.pid(), SIGKILL);
  first.Reap();

  ASSERT_TRUE(WaitUntil([&] { return !Exclusive(link); }, 5000))
      << "the port stayed exclusive after its host died";
  Process second(monitor, user);
  EXPECT_TRUE(WaitUntil([&] { return Exclusive(link) || !second.Running(); }, 10000));
  EXPECT_TRUE(second.Running()) << "the second host's open was refused";
}

}  // namespace
