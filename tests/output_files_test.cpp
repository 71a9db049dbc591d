// Every file the programs write, as root in a shared folder: a symbolic link another user
// planted there is not followed, a FIFO is written as a stream whose open never waits for a
// reader, and a stop ends a write that waits for a reader's room.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/pty.h"
#include "board/virtual_board.h"
#include "planted_link.h"
#include "support.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;
const std::string kBoard = TARVO_BOARD_PATH;
constexpr const char* kRootsText = "root's own file: it stays as it is\n";

// A program running while the test looks at it: its output and errors go to files of the
// test's own, read as they grow.
class Running {
 public:
  // `stdoutTo`: where its standard output goes instead (a FIFO of the test's).
  Running(std::vector<std::string> args, const std::string& folder,
          const std::string& stdoutTo = {})
      : out_(stdoutTo.empty() ? folder + "/stdout" : stdoutTo), err_(folder + "/stderr") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(out_.c_str(),
                           O_WRONLY | O_CLOEXEC | (stdoutTo.empty() ? O_CREAT | O_TRUNC : 0), 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(out);
    ::close(err);
  }
  ~Running() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      Wait(60000);
    }
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }
  // The exit status, or 128 + the signal that ended it; -1 while it still runs after `ms`.
  int Wait(int ms) {
    if (status_ >= 0) return status_;
    int raw = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, ms)) return -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A folder of the test's own under its temporary folder, removed at the end.
class OwnFolder {
 public:
  OwnFolder() : path_(TestTempPath("")) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directory(path_);
  }
  ~OwnFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Whom the kernel's own rule for links in sticky folders is set to protect: 0 lets the
// test's sticky folder show Tarvo's rule alone.
std::optional<int> ProtectedSymlinks() {
  const std::string text = ReadFile("/proc/sys/fs/protected_symlinks");
  if (text.empty()) return std::nullopt;
  return std::stoi(text);
}

// --- Links in a shared folder ----------------------------------------------------------

enum class Folder {
  GroupWritable,  // root's, writable by the other user's group, not sticky
  Sticky,         // root's, writable by all, sticky (as /tmp)
  OthersOwn,      // the other user's own folder
};
enum class Maker { OtherUser, Root };

// The program's arguments for a given output path; `folder` holds the test's other files.
using ArgsFor =
    std::function<std::vector<std::string>(const std::string& output, const std::string& folder)>;

std::vector<std::string> FlashReport(const std::string& output, const std::string& folder) {
  return {
      kCli, "flash", "--port", folder + "/no-such-port", "--report", output, folder + "/image.bin"};
}
std::vector<std::string> CaptureOverwrite(const std::string& output, const std::string& folder) {
  return {kCli, "monitor", "--port", folder + "/no-such-port", "--capture", output, "--overwrite"};
}
std::vector<std::string> CaptureAppend(const std::string& output, const std::string& folder) {
  return {kCli, "monitor", "--port", folder + "/no-such-port", "--capture", output, "--append"};
}
std::vector<std::string> StationRecord(const std::string& output, const std::string& folder) {
  return {kCli,
          "flash",
          "--watch",
          "--port-glob",
          folder + "/no-board*",
          "--report",
          output,
          folder + "/image.bin"};
}
std::vector<std::string> BoardImageOut(const std::string& output, const std::string&) {
  return {kBoard, "--image-out", output};
}

struct LinkRow {
  const char* name;
  Folder folder;
  Maker maker;
  ArgsFor args;
  bool followed;  // the link leads the output to root's file
  int status;
};
void PrintTo(const LinkRow& r, std::ostream* os) {
  *os << r.name;
}

class OutputLinks : public ::testing::TestWithParam<LinkRow> {};

TEST_P(OutputLinks, AreFollowedOnlyWhenTheirOwnerIsTheUserOrTheFoldersOwner) {
  const LinkRow& row = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's can only be made as root here";
  const passwd* other = getpwnam(kOtherUser);
  if (!other) GTEST_SKIP() << "no user " << kOtherUser << " to plant the link";
  if (row.folder == Folder::Sticky && ProtectedSymlinks().value_or(1) != 0)
    GTEST_SKIP() << "fs.protected_symlinks is on: the kernel refuses such a link in a sticky "
                    "folder before Tarvo looks, so this row would not show Tarvo's rule";
  const passwd user = *other;
  OwnFolder own;
  const std::string shared = own.path() + "/shared";
  std::filesystem::create_directory(shared);
  switch (row.folder) {
    case Folder::GroupWritable:
      ASSERT_EQ(chown(shared.c_str(), 0, user.pw_gid), 0);
      ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
      break;
    case Folder::Sticky:
      ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
      break;
    case Folder::OthersOwn:
      ASSERT_EQ(chown(shared.c_str(), user.pw_uid, user.pw_gid), 0);
      ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
      break;
  }
  // The test's folder lets the other user through to the shared one, and no further.
  ASSERT_EQ(chmod(own.path().c_str(), 0711), 0);
  const std::string target = own.path() + "/roots-file";
  WriteFile(target, kRootsText);
  WriteImageFile(own.path() + "/image.bin", 300);
  const std::string link = shared + "/output";
  if (row.maker == Maker::OtherUser) {
    ASSERT_TRUE(PlantLinkAs(user, target, link));
  } else {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  }

  Running run(row.args(link, own.path()), own.path());
  // A station and a board that take their output run on: they are stopped once they have
  // had it, which a refused one never has.
  int status = run.Wait(20000);
  if (status < 0) {
    kill(run.pid(), SIGTERM);
    status = run.Wait(20000);
  }
  EXPECT_EQ(status, row.status) << run.err();
  const std::string file = ReadFile(target);
  if (row.followed) {
    EXPECT_NE(file, kRootsText) << run.err();
  } else {
    EXPECT_EQ(file, kRootsText);
    EXPECT_NE(run.err().find("the symbolic link " + link + " belongs to user " + kOtherUser),
              std::string::npos)
        << run.err();
  }
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputLinks,
    ::testing::Values(LinkRow{"FlashReportInAGroupFolder", Folder::GroupWritable, Maker::OtherUser,
                              FlashReport, false, 5},
                      LinkRow{"CaptureOverwriteInAGroupFolder", Folder::GroupWritable,
                              Maker::OtherUser, CaptureOverwrite, false, 5},
                      LinkRow{"CaptureAppendInAGroupFolder", Folder::GroupWritable,
                              Maker::OtherUser, CaptureAppend, false, 5},
                      LinkRow{"StationRecordInAGroupFolder", Folder::GroupWritable,
                              Maker::OtherUser, StationRecord, false, 5},
                      LinkRow{"BoardImageOutInAGroupFolder", Folder::GroupWritable,
                              Maker::OtherUser, BoardImageOut, false, 5},
                      LinkRow{"FlashReportInAStickyFolder", Folder::Sticky, Maker::OtherUser,
                              FlashReport, false, 5},
                      LinkRow{"CaptureOverwriteInAStickyFolder", Folder::Sticky, Maker::OtherUser,
                              CaptureOverwrite, false, 5},
                      LinkRow{"CaptureAppendInAStickyFolder", Folder::Sticky, Maker::OtherUser,
                              CaptureAppend, false, 5},
                      LinkRow{"StationRecordInAStickyFolder", Folder::Sticky, Maker::OtherUser,
                              StationRecord, false, 5},
                      LinkRow{"BoardImageOutInAStickyFolder", Folder::Sticky, Maker::OtherUser,
                              BoardImageOut, false, 5},
                      // The port is missing (3), and the report says so in root's file.
                      LinkRow{"ARootsOwnLinkIsFollowed", Folder::GroupWritable, Maker::Root,
                              FlashReport, true, 3},
                      LinkRow{"TheFolderOwnersLinkIsFollowed", Folder::OthersOwn, Maker::OtherUser,
                              FlashReport, true, 3}),
    RowName());

// --- FIFOs -----------------------------------------------------------------------------

// A FIFO in the test's folder with the test holding its reading end, or not.
class Fifo {
 public:
  explicit Fifo(const std::string& path) : path_(path) { mkfifo(path.c_str(), 0600); }
  ~Fifo() {
    if (reader_ >= 0) ::close(reader_);
  }
  const std::string& path() const { return path_; }
  bool OpenReader() {
    reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return reader_ >= 0;
  }
  // Fills the FIFO until it takes no more, so that a writer must wait for the reader.
  bool Fill() {
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return false;
    const std::string block(4096, 'f');
    while (::write(writer, block.data(), block.size()) > 0) {
    }
    const bool full = errno == EAGAIN;
    ::close(writer);
    return full;
  }
  // What has come so far, taken out of the FIFO.
  std::string Take() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(reader_, buffer, sizeof buffer)) > 0)
      got_.append(buffer, static_cast<std::size_t>(n));
    return got_;
  }

 private:
  std::string path_;
  int reader_ = -1;
  std::string got_;
};

enum class Writer { Report, StationRecord, Capture, MonitorOutput, BoardImage };

// What writes to the FIFO: a flash's report (its port missing, so that the report is all it
// does), a station's record, the monitor's capture of a board that talks all the time, or
// tarvo-board's image.
struct FifoWriter {
  FifoWriter(Writer writer, const std::string& fifo, const std::string& folder) {
    WriteImageFile(folder + "/image.bin", 300);
    if (writer == Writer::Capture) {
      board::BoardOptions o;
      o.appLineIntervalMs = 20;
      board = std::make_unique<board::VirtualBoard>(o);
      board->Start();
      args = {kCli, "monitor", "--port", board->path(), "--capture", fifo, "--append"};
    } else if (writer == Writer::MonitorOutput) {
      // A line the test talks on itself, so that it knows when the monitor has taken what
      // it must then show.
      line = std::make_unique<board::Pty>();
      args = {kCli, "monitor", "--port", line->slavePath()};
    } else if (writer == Writer::BoardImage) {
      args = {kBoard, "--bootloader", "--image-out", fifo};
    } else if (writer == Writer::StationRecord) {
      args = StationRecord(fifo, folder);
    } else {
      args = FlashReport(fifo, folder);
    }
  }
  std::unique_ptr<board::VirtualBoard> board;
  std::unique_ptr<board::Pty> line;
  std::vector<std::string> args;
};

// The bytes the process has read so far (its "rchar"); -1 when it cannot be told.
long long CharsRead(pid_t pid) {
  const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

// How many of the process's descriptors are open on `path`.
int DescriptorsOn(pid_t pid, const std::string& path) {
  int count = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) ++count;
  }
  return count;
}

struct FifoRow {
  const char* name;
  Writer writer;
  bool reader;
};
void PrintTo(const FifoRow& r, std::ostream* os) {
  *os << r.name;
}

class OutputFifos : public ::testing::TestWithParam<FifoRow> {};

TEST_P(OutputFifos, AreRefusedAtOnceWithoutAReaderAndWrittenAsAStreamWithOne) {
  const FifoRow& row = GetParam();
  OwnFolder own;
  Fifo fifo(own.path() + "/fifo");
  ASSERT_TRUE(!row.reader || fifo.OpenReader());
  FifoWriter writer(row.writer, fifo.path(), own.path());
  Running run(writer.args, own.path());
  if (!row.reader) {
    // At once: the open does not wait for a reader that may never come.
    EXPECT_EQ(run.Wait(5000), 5) << run.err();
    EXPECT_NE(run.err().find("it is a FIFO that nothing reads"), std::string::npos) << run.err();
    return;
  }
  if (row.writer == Writer::Capture) {
    // The board's lines reach the reader while the monitor runs, then the trailer at its end.
    ASSERT_TRUE(WaitUntil(
        [&] { return fifo.Take().find("app: running, line") != std::string::npos; }, 20000))
        << run.err();
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.Wait(20000), 0) << run.err();
    EXPECT_NE(fifo.Take().find("Receive Message At Time :"), std::string::npos);
    EXPECT_NE(run.err().find("the capture " + fifo.path() + " holds "), std::string::npos)
        << run.err();
  } else {
    EXPECT_EQ(run.Wait(20000), 3) << run.err();  // the port is missing; the report tells it
    EXPECT_NE(fifo.Take().find("\"port-not-opened\""), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("cannot write the report"), std::string::npos) << run.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputFifos,
    ::testing::Values(FifoRow{"ReportWithoutAReader", Writer::Report, false},
                      FifoRow{"StationRecordWithoutAReader", Writer::StationRecord, false},
                      FifoRow{"CaptureWithoutAReader", Writer::Capture, false},
                      FifoRow{"BoardImageWithoutAReader", Writer::BoardImage, false},
                      FifoRow{"ReportWithAReader", Writer::Report, true},
                      FifoRow{"CaptureWithAReader", Writer::Capture, true}),
    RowName());

// --- A stop while a write waits for the reader -----------------------------------------

struct StopRow {
  const char* name;
  Writer writer;
  int signal;
  int status;
};
void PrintTo(const StopRow& r, std::ostream* os) {
  *os << r.name;
}

class OutputStops : public ::testing::TestWithParam<StopRow> {};

TEST_P(OutputStops, EndAWriteThatWaitsForAFullFifoWithinASecond) {
  const StopRow& row = GetParam();
  OwnFolder own;
  Fifo fifo(own.path() + "/fifo");
  ASSERT_TRUE(fifo.OpenReader());
  ASSERT_TRUE(fifo.Fill());
  FifoWriter writer(row.writer, fifo.path(), own.path());
  const bool output = row.writer == Writer::MonitorOutput;
  Running run(writer.args, own.path(), output ? fifo.path() : std::string());
  std::unique_ptr<Running> flash;
  switch (row.writer) {
    case Writer::MonitorOutput:
      // Once it has read the line it has to show it, and its output takes nothing.
      ASSERT_TRUE(WaitUntil(
          [&] { return run.err().find("tarvo-cli: monitoring ") != std::string::npos; }, 20000))
          << run.err();
      {
        // What the process has read, as the system counts it: from the banner on, only the
        // port gives it anything.
        const long long before = CharsRead(run.pid());
        const std::string text = "hello\r\n";
        ASSERT_TRUE(writer.line->WriteAll(text));
        ASSERT_TRUE(WaitUntil(
            [&] { return CharsRead(run.pid()) >= before + static_cast<long long>(text.size()); },
            20000))
            << run.err();
      }
      break;
    case Writer::Report:
      // The flash has its outcome once the port has failed: the report is all it has left.
      ASSERT_TRUE(WaitUntil(
          [&] { return run.err().find("cannot open the port") != std::string::npos; }, 20000))
          << run.err();
      break;
    case Writer::Capture:
      // The monitor has the board's lines to capture once it shows them.
      ASSERT_TRUE(WaitUntil(
          [&] { return run.out().find("app: running, line") != std::string::npos; }, 20000))
          << run.err();
      break;
    case Writer::StationRecord:
      GTEST_FAIL() << "a station writes its record only once a board ends: not a row here";
    case Writer::BoardImage: {
      // The board holds the FIFO from its start, and opens it again for the image it got.
      ASSERT_TRUE(WaitUntil([&] { return run.out().find('\n') != std::string::npos; }, 20000));
      const std::string device = run.out().substr(0, run.out().find('\n'));
      std::filesystem::create_directory(own.path() + "/flash");
      flash = std::make_unique<Running>(
          std::vector<std::string>{kCli, "flash", "--port", device, own.path() + "/image.bin"},
          own.path() + "/flash");
      ASSERT_TRUE(WaitUntil([&] { return DescriptorsOn(run.pid(), fifo.path()) >= 2; }, 20000))
          << flash->err();
      break;
    }
  }
  ASSERT_EQ(run.Wait(0), -1) << "ended before its output took anything: " << run.err();
  kill(run.pid(), row.signal);
  const auto signalled = std::chrono::steady_clock::now();
  const int status = run.Wait(20000);
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(status, row.status) << run.err();
  EXPECT_LT(took, std::chrono::seconds(1)) << run.err();
  // Each file's writer says what cut it short; the monitor's display is not a file.
  if (row.writer != Writer::MonitorOutput) {
    EXPECT_NE(run.err().find("a stop was asked"), std::string::npos) << run.err();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputStops,
    ::testing::Values(StopRow{"ReportBySigint", Writer::Report, SIGINT, 130},
                      StopRow{"ReportBySigterm", Writer::Report, SIGTERM, 143},
                      // The capture lacks its end: a file that failed.
                      StopRow{"CaptureBySigint", Writer::Capture, SIGINT, 5},
                      StopRow{"CaptureBySigterm", Writer::Capture, SIGTERM, 5},
                      // What the board says goes nowhere more: the monitor ends as on any stop.
                      StopRow{"MonitorOutputBySigint", Writer::MonitorOutput, SIGINT, 0},
                      StopRow{"MonitorOutputBySigterm", Writer::MonitorOutput, SIGTERM, 0},
                      // The board ends as it does on any stop.
                      StopRow{"BoardImageBySigint", Writer::BoardImage, SIGINT, 0},
                      StopRow{"BoardImageBySigterm", Writer::BoardImage, SIGTERM, 0}),
    RowName());

}  // namespace
