// The window's port list on the system's serial layer, with a pseudo-terminal that another
// program holds.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/pty.h"
#include "device_holder.h"
#include "dialog_fixture.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A port held elsewhere is left out of the list, and the prompt log names the holding process
// and the program it runs, once: not again at the next listing while nothing changed.
TEST(PortListingPty, AHeldPortIsLeftOutAndItsHolderSaidOnce) {
  board::Pty free, held;
  const DeviceHolder holder(held.slavePath());
  serial::AddUserPort(free.slavePath());
  serial::AddUserPort(held.slavePath());
  fw::headless::Install();
  auto dlg = std::make_unique<CTarvoDlg>(serial::SystemLibrary());
  dlg->Create();
  auto& host = fw::headless::HeadlessHost::Of(*dlg);
  host.Show();
  const std::string says = "串口 " + held.slavePath() + " 被进程 " + std::to_string(holder.pid()) +
                           " (sleep) 占用,未列出\r\n";
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    if (listing > 0) host.DropDown(IDC_PORT);
    EXPECT_EQ(CountOf(host.GetText(IDC_PROMPT), says), 1u) << host.GetText(IDC_PROMPT);
    bool freeListed = false, heldListed = false;
    for (int i = 0; i < host.ComboCount(IDC_PORT); ++i) {
      freeListed |= host.ComboItemText(IDC_PORT, i) == free.slavePath();
      heldListed |= host.ComboItemText(IDC_PORT, i) == held.slavePath();
    }
    EXPECT_TRUE(freeListed);
    EXPECT_FALSE(heldListed);
  }
  dlg->DestroyWindow();
}

// The prompt log after the window's first listing on the system's layer, with `device` added
// to the list, in a child running as a user the device's rights bind: nobody, in no group, when
// the test runs as root; else this user, the device's owner bits cleared. The group may read
// and write it.
std::string PromptWithoutRights(const std::string& device) {
  EXPECT_EQ(chmod(device.c_str(), geteuid() == 0 ? 0660 : 0060), 0);
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    ::close(out[0]);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(2);
    serial::AddUserPort(device);
    fw::headless::Install();
    CTarvoDlg dlg(serial::SystemLibrary());
    dlg.Create();
    auto& host = fw::headless::HeadlessHost::Of(dlg);
    host.Show();
    const std::string text = host.GetText(IDC_PROMPT);
    const bool written =
        ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    dlg.DestroyWindow();
    _exit(written ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

// A port this user may not open is left out, and the prompt log names the group to join and
// how.
TEST(PortListingPty, ADeniedPortIsSaidWithTheGroupToJoin) {
  board::Pty pty;
  struct stat st {};
  ASSERT_EQ(stat(pty.slavePath().c_str(), &st), 0);
  const group* g = getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  const std::string name = g->gr_name;
  const std::string said = PromptWithoutRights(pty.slavePath());
  EXPECT_EQ(CountOf(said, "串口 " + pty.slavePath() + " 无权打开,未列出:请将当前用户加入 " + name +
                              " 组 (sudo usermod -aG " + name + " $USER),然后重新登录\r\n"),
            1u)
      << said;
}

}  // namespace
