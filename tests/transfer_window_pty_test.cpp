// The window's 发送文件 and 接收文件 against lrzsz (rb, rx, sb, sx) on the far side of a
// pseudo-terminal pair: what arrives is the file, under its name where the protocol carries one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/pty.h"
#include "dialog_fixture.h"
#include "support.h"
#include "transfer_rig.h"
#include "wait_until.h"

namespace {

constexpr int kXmodem = 1, kXmodem1k = 2, kYmodem = 3;

// One of lrzsz's programs at the far end of `pty`, in `folder`; killed if still there at the
// end. It talks through a socket that a thread joins to the pair's master: on the master
// itself its changes to the terminal's modes would be the line's, which Tarvo's end has set.
class FarProgram {
 public:
  FarProgram(board::Pty& pty, const std::string& folder, std::vector<std::string> args) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    socket_ = ends[0];
    pump_ = std::thread([this, master = pty.master()] { Pump(master); });
  }
  ~FarProgram() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_ = true;
    if (pump_.joinable()) pump_.join();
    if (socket_ >= 0) close(socket_);
  }
  FarProgram(const FarProgram&) = delete;
  FarProgram& operator=(const FarProgram&) = delete;

  // Its exit status, waiting for it up to the deadline; -1 when it is still running.
  int Wait(std::chrono::milliseconds deadline) {
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                   static_cast<int>(deadline.count())))
      return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  void Pump(int master) {
    pollfd fds[2] = {{master, POLLIN, 0}, {socket_, POLLIN, 0}};
    char buffer[4096];
    while (!stop_) {
      if (poll(fds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t at = 0; at < n && !stop_;) {
          const ssize_t w = write(fds[1 - i].fd, buffer + at, static_cast<std::size_t>(n - at));
          if (w > 0) at += w;
        }
      }
      if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) fds[1].fd = -1;
    }
  }

  pid_t pid_ = -1;
  bool exited_ = false;
  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

// The file, exactly or (XMODEM, which carries no size) up to the last block's padding.
::testing::AssertionResult Arrived(const std::string& got, const std::string& sent, bool padded) {
  if (got == sent) return ::testing::AssertionSuccess();
  const bool asPadded = padded && got.size() >= sent.size() && got.size() - sent.size() < 1024 &&
                        got.compare(0, sent.size(), sent) == 0 &&
                        got.find_first_not_of('\x1A', sent.size()) == std::string::npos;
  if (asPadded) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got.size() << " bytes arrived of " << sent.size();
}

struct LrzszRow {
  const char* name;
  int choice;
  std::vector<std::string> receiver;  // the far end that takes the window's send
  std::vector<std::string> sender;    // and the one that gives the window's receive
  std::size_t size;
  bool padded;  // XMODEM: exact up to the last block's padding
};

class WindowWithLrzsz : public ::testing::TestWithParam<LrzszRow> {};

// The window on a new pair, the row's protocol chosen, `button` pressed with `far` running in
// `folder` and the dialog answered by `choice`: the prompt log once the far program has ended.
std::string RunAgainst(const LrzszRow& row, int button, const std::string& folder,
                       const std::vector<std::string>& far, const fw::FileChoice& choice) {
  board::Pty pty;
  auto window = OpenWindowOnDevice(pty.slavePath(), true);
  if (!window) return "no window";
  auto& host = fw::headless::HeadlessHost::Of(*window);
  host.Select(IDC_FILE_PROTOCOL, row.choice);
  FarProgram program(pty, folder, far);
  host.answers.push_back({choice});
  host.Click(button);
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0);
  const std::string prompt = window->m_strPrompt;
  window->DestroyWindow();
  return prompt;
}

TEST_P(WindowWithLrzsz, SendsTheFile) {
  const LrzszRow& row = GetParam();
  TempFolder theirs("_far"), ours("_near");
  const std::string bytes = ImageBytes(row.size);
  WriteFile(ours / "sent.bin", bytes);
  std::vector<std::string> far = row.receiver;
  if (row.padded) far.push_back("sent.bin");  // XMODEM: the receiver names the file
  const std::string prompt =
      RunAgainst(row, IDC_SEND_FILE, theirs.path(), far, {ours.path(), "sent.bin"});
  EXPECT_NE(prompt.find("文件发送完成"), std::string::npos) << prompt;
  EXPECT_TRUE(Arrived(ReadFile(theirs / "sent.bin"), bytes, row.padded));
}

TEST_P(WindowWithLrzsz, ReceivesTheFile) {
  const LrzszRow& row = GetParam();
  TempFolder theirs("_far"), ours("_near");
  const std::string bytes = ImageBytes(row.size);
  WriteFile(theirs / "given.bin", bytes);
  std::vector<std::string> far = row.sender;
  far.push_back("given.bin");
  // YMODEM names the file: a folder is asked for; XMODEM names nothing: a file is.
  const std::string name = row.padded ? "named.bin" : "given.bin";
  const std::string prompt =
      RunAgainst(row, IDC_RECEIVE_FILE, theirs.path(), far, {ours.path(), row.padded ? name : ""});
  EXPECT_NE(prompt.find("文件接收完成"), std::string::npos) << prompt;
  EXPECT_TRUE(Arrived(ReadFile(ours / name), bytes, row.padded));
  EXPECT_EQ(FolderNames(ours.path()), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, WindowWithLrzsz,
    ::testing::Values(LrzszRow{"YmodemEmpty", kYmodem, {"rb"}, {"sb"}, 0, false},
                      LrzszRow{"Ymodem1025", kYmodem, {"rb"}, {"sb"}, 1025, false},
                      LrzszRow{"Ymodem200k", kYmodem, {"rb"}, {"sb"}, 200 * 1024, false},
                      LrzszRow{"Xmodem1k", kXmodem1k, {"rx", "-c"}, {"sx", "-k"}, 3000, true},
                      LrzszRow{"Xmodem", kXmodem, {"rx"}, {"sx"}, 129, true}),
    RowName());

}  // namespace
