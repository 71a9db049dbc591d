// The receive path on a real pseudo-terminal: nothing lost, nothing out of order.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "dialog_fixture.h"
#include "tools/pty.h"

namespace {

TEST(TerminalPty, TwoMegabytesStreamedInArriveWholeAndInOrder) {
  fw::headless::Install();
  tools::Pty pty;
  serial::AddUserPort(pty.slavePath());
  CTarvoDlg dlg(serial::SystemLibrary());
  dlg.Create();
  auto& host = fw::headless::HeadlessHost::Of(dlg);
  host.Show();
  const int port = serial::SystemLibrary().PortByName(pty.slavePath());
  for (int i = 0; i < host.ComboCount(IDC_PORT); ++i)
    if (host.ComboItemData(IDC_PORT, i) == port) host.Select(IDC_PORT, i);
  host.Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg.m_bPortOpen);

  std::string data(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + (i * 7) % 255);
  std::thread writer([&] { pty.WriteAll(data); });
  for (int i = 0; i < 200000 && dlg.m_strReceived.size() < data.size(); ++i) {
    host.Advance(10);
    if (dlg.m_strResponse.empty()) usleep(100);
  }
  writer.join();
  EXPECT_EQ(dlg.m_strReceived.size(), data.size());
  EXPECT_TRUE(dlg.m_strReceived == data);
  EXPECT_TRUE(host.GetText(IDC_RECEIVED) == data);
  dlg.DestroyWindow();
}

}  // namespace
