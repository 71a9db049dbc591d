// The download through the real serial layer to the virtual board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "board/board_port.h"
#include "board/virtual_board.h"
#include "bootloader/download.h"
#include "dialog_fixture.h"
#include "serial/line_settings.h"
#include "serial/port_open.h"
#include "support.h"
#include "system/clock.h"
#include "system/crc32.h"
#include "wait_until.h"

namespace {

// Wider strides than the default, and a shift every 256 bytes, so that no two packets of
// the largest image are alike.
char StridedByte(std::size_t i) {
  return static_cast<char>((i * 31 + i / 256) & 0xFF);
}

class BoardDownload : public ::testing::Test {
 protected:
  void SetUp() override { fw::headless::Install(); }
  void TearDown() override {
    if (dlg && dlg->IsCreated()) dlg->DestroyWindow();
    board.reset();
  }

  // The window, on the real serial layer, opened on the board's device.
  void Open(board::VirtualBoard& board) {
    dlg = OpenWindowOnDevice(board.path(), true);
    ASSERT_TRUE(dlg);
    host = &fw::headless::HeadlessHost::Of(*dlg);
  }

  // Writes an image of `size` bytes, chooses it in the window and returns it.
  std::string Choose(std::size_t size) {
    std::string image = WriteImageFile(imageFile.path(), size, StridedByte);
    host->answers.push_back({ChoiceOf(imageFile.path())});
    host->Click(IDC_CHOOSE_FIRMWARE);
    return image;
  }

  std::string Download(std::size_t size) {
    std::string image = Choose(size);
    host->Click(IDC_START_DOWNLOAD);
    return image;
  }

  // A board with a quiet application and the given faults, running, and the window
  // opened on it.
  board::VirtualBoard& Board(board::BoardOptions options) {
    board = QuietBoard(std::move(options));
    Open(*board);
    return *board;
  }

  TempFile imageFile{".bin"};
  std::unique_ptr<board::VirtualBoard> board;
  std::unique_ptr<CTarvoDlg> dlg;
  fw::headless::HeadlessHost* host = nullptr;
};

TEST_F(BoardDownload, ImagesArriveIdenticalAndTheNewApplicationTalks) {
  board::BoardOptions options;
  options.appLineIntervalMs = 50;
  board::VirtualBoard board(options);
  board.Start();
  Open(board);
  if (HasFatalFailure()) return;  // the window did not open: said above
  for (std::size_t size : {0u, 300u, 20000u}) {
    const std::string image = Choose(size);
    host->Advance(120);  // the application talks: the terminal shows it
    host->Click(IDC_START_DOWNLOAD);
    EXPECT_NE(dlg->m_strPrompt.find("下载成功完成\r\n"), std::string::npos) << size;
    EXPECT_EQ(host->Ctl(IDC_PROGRESS).pos, 0);
    ASSERT_EQ(board.lastImage().size(), size);
    EXPECT_EQ(board.lastImage(), image);
    dlg->m_strPrompt.clear();
    // The new application announces the image's size and CRC-32 in the receive box.
    char expected[64];
    std::snprintf(expected, sizeof expected, "image %zu bytes, crc32 %08x", size,
                  sys::Crc32(image));
    // The window's clock goes on while the test waits, so that its receive timer runs.
    EXPECT_TRUE(WaitUntil([&] {
      host->Advance(10);
      return dlg->m_strReceived.find(expected) != std::string::npos;
    })) << size;
  }
}

TEST_F(BoardDownload, ASplitAnswerIsRejected) {
  board::BoardOptions options;
  options.splitAnswer = true;
  board::VirtualBoard& board = Board(options);
  if (HasFatalFailure()) return;  // the window did not open: said above
  Choose(10);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find(std::string(board::VirtualBoard::kAnswer) +
                                  "\r\n返回数据错误,退出下载模式\r\n"),
            std::string::npos);
  EXPECT_EQ(board.packetsReceived(), 0);
}

TEST_F(BoardDownload, AWrongReplyCountStopsTheRun) {
  board::BoardOptions options;
  options.wrongReplyAtPacket = 2;
  board::VirtualBoard& board = Board(options);
  if (HasFatalFailure()) return;  // the window did not open: said above
  Choose(128 * 5);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("1返回信息错误"), std::string::npos);
  EXPECT_EQ(board.packetsReceived(), 2);
}

struct LostRow {
  const char* name;
  board::BoardOptions faults;
  std::size_t size;
  std::string_view failureLine;
  int packets;  // what the board took before the line went
};
void PrintTo(const LostRow& r, std::ostream* os) {
  *os << r.name;
}

class BoardLostPort : public BoardDownload, public ::testing::WithParamInterface<LostRow> {};

// A pulled cable is told apart from a protocol error: the failure line, then the lost-port
// line; the run ends at once, the window goes on, and another port opens afterwards.
TEST_P(BoardLostPort, EndsTheRunWithTheLostLineAndTheWindowGoesOn) {
  const LostRow& row = GetParam();
  board::VirtualBoard& board = Board(row.faults);
  if (HasFatalFailure()) return;  // the window did not open: said above
  const auto start = sys::SystemTickCount();
  Download(row.size);
  EXPECT_LT(sys::TicksSince(start, sys::SystemTickCount()), 5000u);  // not the 10 s wait
  const std::string tail = std::string(row.failureLine) + std::string(boot::kPortLost);
  ASSERT_GE(dlg->m_strPrompt.size(), tail.size());
  EXPECT_EQ(dlg->m_strPrompt.substr(dlg->m_strPrompt.size() - tail.size()), tail);
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 1u);
  EXPECT_TRUE(dlg->IsPortLost());
  EXPECT_EQ(board.packetsReceived(), row.packets);
  host->Advance(50);  // ticks on a lost port read nothing, do no harm and say nothing more
  EXPECT_EQ(dlg->m_strPrompt.substr(dlg->m_strPrompt.size() - tail.size()), tail);
  host->Click(IDC_OPEN_PORT);
  EXPECT_FALSE(dlg->m_bPortOpen);
  dlg->DestroyWindow();
  // The layer let the lost port go: the next board's port opens.
  Board({.appLineIntervalMs = 0});
  if (HasFatalFailure()) return;  // the window did not open: said above
  EXPECT_TRUE(dlg->m_bPortOpen);
}

INSTANTIATE_TEST_SUITE_P(Rows, BoardLostPort,
                         ::testing::Values(LostRow{"BeforeTheAnswer",
                                                   {.appLineIntervalMs = 0,
                                                    .hangUpBeforeAnswer = true},
                                                   10,
                                                   boot::kAnswerRejected,
                                                   0},
                                           LostRow{"AtPacket3",
                                                   {.appLineIntervalMs = 0, .hangUpAtPacket = 3},
                                                   1000,
                                                   boot::kFullPacketFailed,
                                                   3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LateRow {
  const char* name;
  int packet;  // which reply is late: full packets first, then the short one or the marker
  int delayMs;
  std::size_t size;
  bool succeeds;
  std::string_view failureLine;
};
void PrintTo(const LateRow& r, std::ostream* os) {
  *os << r.name;
}

class BoardLateReply : public BoardDownload, public ::testing::WithParamInterface<LateRow> {};

// A board a little late is no failure; one later than the grace is.
TEST_P(BoardLateReply, SucceedsWithinTheGraceAndFailsBeyondIt) {
  const LateRow& row = GetParam();
  board::VirtualBoard& board = Board({.appLineIntervalMs = 0,
                                      .replyDelayAtPacket = row.packet,
                                      .replyDelayAtPacketMs = row.delayMs});
  if (HasFatalFailure()) return;  // the window did not open: said above
  const std::string image = Download(row.size);
  if (row.succeeds) {
    EXPECT_NE(dlg->m_strPrompt.find(boot::kDownloadSucceeded), std::string::npos);
    EXPECT_EQ(board.lastImage(), image);
  } else {
    EXPECT_NE(dlg->m_strPrompt.find(row.failureLine), std::string::npos);
    EXPECT_EQ(dlg->m_strPrompt.find(boot::kPortLost), std::string::npos);
    EXPECT_EQ(board.packetsReceived(), row.packet);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BoardLateReply,
    ::testing::Values(LateRow{"FullPacketWithin", 1, 300, 300, true, {}},
                      LateRow{"ShortPacketWithin", 2, 300, 200, true, {}},
                      LateRow{"EndMarkerWithin", 3, 300, 256, true, {}},
                      LateRow{"FullPacketBeyond", 2, 1600, 300, false, boot::kFullPacketFailed},
                      LateRow{"EndMarkerBeyond", 3, 1600, 256, false, boot::kEndMarkerFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// The board in its two homes, on a pseudo-terminal and inside the program: one set of rules,
// so the window's download ends alike on both, with the same log and the same image,
// whatever the board's fault.
struct HomesRow {
  const char* name;
  board::BoardOptions options;
  std::size_t size;
};
void PrintTo(const HomesRow& r, std::ostream* os) {
  *os << r.name;
}

class BoardInBothHomes : public ::testing::TestWithParam<HomesRow> {
 protected:
  // The log and the board's image after a download of the row's image through the window.
  std::pair<std::string, std::string> Run(serial::SerialLibrary& lib, int port,
                                          const std::function<std::string()>& held) {
    auto dlg = OpenWindowOn(lib, port, true);
    if (!dlg) return {"not opened", ""};
    auto& host = fw::headless::HeadlessHost::Of(*dlg);
    WriteImageFile(imageFile.path(), GetParam().size, StridedByte);
    host.answers.push_back({ChoiceOf(imageFile.path())});
    host.Click(IDC_CHOOSE_FIRMWARE);
    host.Click(IDC_START_DOWNLOAD);
    std::pair<std::string, std::string> result{dlg->m_strPrompt, held()};
    dlg->DestroyWindow();
    return result;
  }

  TempFile imageFile{".bin"};
};

TEST_P(BoardInBothHomes, AnswerTheWindowAlike) {
  auto onPty = QuietBoard(GetParam().options);
  serial::AddUserPort(onPty->path());
  const auto viaPty =
      Run(serial::SystemLibrary(), serial::SystemLibrary().PortByName(onPty->path()),
          [&] { return onPty->lastImage(); });
  board::BoardOptions quiet = GetParam().options;
  quiet.appLineIntervalMs = 0;
  board::BoardPort inside(quiet);
  const auto viaPort = Run(inside, board::kBoardPort, [&] { return inside.lastImage(); });
  EXPECT_EQ(viaPort.first, viaPty.first);
  EXPECT_EQ(viaPort.second, viaPty.second);
  EXPECT_NE(viaPty.first.find("iap_down"), std::string::npos) << viaPty.first;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BoardInBothHomes,
    ::testing::Values(HomesRow{"Whole", {}, 1000},
                      HomesRow{"SplitAnswer", {.splitAnswer = true}, 300},
                      HomesRow{"WrongReplyAtPacket2", {.wrongReplyAtPacket = 2}, 128 * 4},
                      HomesRow{"HangUpAtPacket3", {.hangUpAtPacket = 3}, 128 * 4},
                      HomesRow{"ReplyDelay", {.replyDelayMs = 20}, 300}),
    RowName());

// The board inside the program has no frame of its own: it takes every line the tables offer,
// as the board on a pseudo-terminal does, and refuses a mode that names none, as the system's
// layer does.
TEST(BoardInsideTheProgram, TakesEveryLineTheBoardOnAPseudoTerminalTakes) {
  auto onPty = QuietBoard({});
  serial::SerialLibrary& system = serial::SystemLibrary();
  serial::AddUserPort(onPty->path());
  board::BoardPort inside;
  const std::pair<serial::SerialLibrary*, int> homes[] = {
      {&system, system.PortByName(onPty->path())}, {&inside, board::kBoardPort}};
  for (const auto& [lib, port] : homes) {
    for (const serial::StopBits& stop : serial::kStopBits)
      for (const serial::Parity& parity : serial::kParities)
        for (const serial::FlowControl& flow : serial::kFlows) {
          const serial::LineSettings s{9600, stop.bits == serial::kOneAndHalfStopBits ? 5 : 8,
                                       stop.bits, parity.letter, flow.flow};
          const serial::PortOpening opening =
              serial::OpenPortWithLine(*lib, port, s.baud, *serial::EncodeMode(s));
          EXPECT_EQ(opening.result, serial::PortOpening::Result::Open)
              << port << ' ' << stop.label << parity.name << ' ' << flow.name << opening.reason;
          lib->SerialClose(port);
        }
    ASSERT_EQ(lib->SerialOpen(port), serial::kOk);
    std::string why;
    EXPECT_EQ(lib->SerialSetRate(port, 9600, 40, why), serial::kErrArg) << port;
    EXPECT_EQ(lib->SerialSetParams(port, 12, 64 | 3), serial::kErrArg) << port;
    lib->SerialClose(port);
  }
}

}  // namespace
