// 自动重连 on the system's serial layer: the virtual board's link goes away and comes back,
// and the window opens it again with the line it had and shows what the board says next.
#include <termios.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/virtual_board.h"
#include "dialog_fixture.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

std::unique_ptr<board::VirtualBoard> TalkingBoard(const std::string& link) {
  board::BoardOptions options;
  options.link = link;
  options.appLineIntervalMs = 30;
  auto b = std::make_unique<board::VirtualBoard>(options);
  b->Start();
  return b;
}

TEST(ReconnectBoard, ALinkThatComesBackIsReopenedWithItsLineAndItsBytesShown) {
  fw::headless::Install();
  const std::string link = TestTempPath(".port");
  auto board = TalkingBoard(link);
  serial::AddUserPort(link);
  auto dlg = std::make_unique<CTarvoDlg>();
  dlg->Create();
  auto& host = fw::headless::HeadlessHost::Of(*dlg);
  host.Show();
  const int port = serial::SystemLibrary().PortByName(link);
  for (int i = 0; i < host.ComboCount(IDC_PORT); ++i)
    if (host.ComboItemData(IDC_PORT, i) == port) host.Select(IDC_PORT, i);
  host.Select(IDC_BAUD, 3);       // 9600
  host.Select(IDC_STOP_BITS, 1);  // 2
  host.Click(IDC_AUTO_RECONNECT);
  host.Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen) << host.GetText(IDC_PORT);
  const auto until = [&](const std::function<bool()>& done) {
    return WaitUntil([&] {
      host.Advance(10);
      return done();
    });
  };
  const auto has = [](const std::string& text, const std::string& part, std::size_t from = 0) {
    return text.find(part, from) != std::string::npos;
  };
  ASSERT_TRUE(until([&] { return has(dlg->m_strReceived, "app: running, line 2\r\n"); }));

  board.reset();  // unplugged: the device and its link are gone
  ASSERT_TRUE(until([&] { return has(dlg->m_strPrompt, "串口丢失, 等待重新连接"); }))
      << dlg->m_strPrompt;
  const std::size_t before = dlg->m_strReceived.size();
  const std::uint64_t counted = dlg->m_nReceivedCount;
  board = TalkingBoard(link);
  ASSERT_TRUE(until([&] { return has(dlg->m_strPrompt, "已重新打开 " + link + "\r\n"); }))
      << dlg->m_strPrompt;
  EXPECT_EQ(dlg->m_nPort, port);
  // The new device end has the line the window gave the first: its rate and stop bits (a
  // pseudo-terminal keeps 8 data bits and no parity whatever it is given).
  termios t{};
  ASSERT_EQ(tcgetattr(board->lineFd(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  // The new board's lines, after what the first board said.
  const auto newLines = [&] {
    int n = 0;
    for (std::size_t at = before;
         (at = dlg->m_strReceived.find("app: running", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  EXPECT_TRUE(until([&] { return newLines() >= 3; })) << dlg->m_strReceived.substr(before);
  EXPECT_GT(dlg->m_nReceivedCount, counted);
  dlg->DestroyWindow();
}

}  // namespace
