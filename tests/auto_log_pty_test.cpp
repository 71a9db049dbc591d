// The auto log on a real pseudo-terminal: every byte value, zero bytes among them, sent by the
// other end while the window's port is open, twice over a close and a reopen.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "board/pty.h"
#include "dialog_fixture.h"
#include "support.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

TEST(AutoLogPty, EveryByteValueIsLoggedAcrossACloseAndAReopen) {
  board::Pty pty;
  const std::string folder = TestTempPath("_autolog");
  std::filesystem::create_directories(folder);
  auto window = OpenWindowOnDevice(pty.slavePath(), false);
  ASSERT_TRUE(window);
  CTarvoDlg& dlg = *window;
  auto& host = fw::headless::HeadlessHost::Of(dlg);
  host.answers.push_back({fw::FileChoice{folder, "auto.log"}});
  host.Click(IDC_AUTO_LOG);
  ASSERT_TRUE(host.Ctl(IDC_AUTO_LOG).checked);

  std::string bytes(256 * 4, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 256);
  std::string sent;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(pty.WriteAll(bytes));
    sent += bytes;
    const std::size_t zeros = sent.size() / 256;
    EXPECT_TRUE(WaitUntil([&] {
      host.Advance(10);
      return dlg.m_strReceived.size() == sent.size() - zeros;
    })) << dlg.m_strReceived.size();
    host.Click(IDC_OPEN_PORT);  // closed: what is held goes to the file
    ASSERT_FALSE(dlg.m_bPortOpen);
    EXPECT_TRUE(ReadFile(folder + "/auto.log") == sent) << round;
    host.Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg.m_bPortOpen);
  }
  dlg.DestroyWindow();
  std::filesystem::remove_all(folder);
}

}  // namespace
