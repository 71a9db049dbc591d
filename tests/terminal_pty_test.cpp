// The window on a real pseudo-terminal: nothing received lost or out of order, and the modem
// row greyed for a device without modem lines.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "board/board_port.h"
#include "board/pty.h"
#include "dialog_fixture.h"

namespace {

TEST(TerminalPty, TwoMegabytesStreamedInArriveWholeAndInOrder) {
  board::Pty pty;
  auto window = OpenWindowOnDevice(pty.slavePath(), false);
  ASSERT_TRUE(window);
  CTarvoDlg& dlg = *window;
  auto& host = fw::headless::HeadlessHost::Of(dlg);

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

// A pseudo-terminal has no modem lines, nor has the in-program board's wire: the row is greyed
// out, dark, and says why; once the port is closed it is greyed for that reason alone.
TEST(ModemRow, IsGreyedWithItsReasonOnADeviceWithoutLines) {
  board::Pty pty;
  serial::AddUserPort(pty.slavePath());
  board::BoardPort inside;
  struct Home {
    const char* name;
    serial::SerialLibrary& lib;
    int port;
  };
  const Home homes[] = {
      {"PseudoTerminal", serial::SystemLibrary(),
       serial::SystemLibrary().PortByName(pty.slavePath())},
      {"InProgramBoard", inside, board::kBoardPort},
  };
  const int row[] = {IDC_DTR,      IDC_RTS,      IDC_SEND_BREAK, IDC_CTS_LAMP,
                     IDC_DSR_LAMP, IDC_DCD_LAMP, IDC_RI_LAMP};
  for (const Home& home : homes) {
    SCOPED_TRACE(home.name);
    auto window = OpenWindowOn(home.lib, home.port, false);
    ASSERT_TRUE(window);
    auto& host = fw::headless::HeadlessHost::Of(*window);
    host.Advance(2 * kModemLinesPeriodMs);
    for (int id : row) {
      EXPECT_FALSE(host.IsEnabled(id)) << id;
      EXPECT_EQ(host.Ctl(id).toolTip, "该设备没有调制解调器控制线") << id;
      EXPECT_FALSE(host.Ctl(id).lit) << id;
    }
    host.Click(IDC_OPEN_PORT);
    ASSERT_FALSE(window->m_bPortOpen);
    for (int id : row) {
      EXPECT_FALSE(host.IsEnabled(id)) << id;
      EXPECT_EQ(host.Ctl(id).toolTip, "") << id;
    }
    window->DestroyWindow();
  }
}

}  // namespace
