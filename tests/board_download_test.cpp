// The download through the real serial layer to the virtual board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>

#include "bootloader/download.h"
#include "dialog_fixture.h"
#include "support.h"
#include "system/clock.h"
#include "tools/crc32.h"
#include "tools/virtual_board.h"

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
  void Open(tools::VirtualBoard& board) {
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

  // A board with a quiet application and the given faults, running, and the window
  // opened on it.
  tools::VirtualBoard& Board(tools::BoardOptions options) {
    board = QuietBoard(std::move(options));
    Open(*board);
    return *board;
  }

  TempFile imageFile{".bin"};
  std::unique_ptr<tools::VirtualBoard> board;
  std::unique_ptr<CTarvoDlg> dlg;
  fw::headless::HeadlessHost* host = nullptr;
};

TEST_F(BoardDownload, ImagesArriveIdenticalAndTheNewApplicationTalks) {
  tools::BoardOptions options;
  options.appLineIntervalMs = 50;
  tools::VirtualBoard board(options);
  board.Start();
  Open(board);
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
                  tools::Crc32(image));
    for (int i = 0; i < 100 && dlg->m_strReceived.find(expected) == std::string::npos; ++i) {
      sys::SystemSleep(10);
      host->Advance(10);
    }
    EXPECT_NE(dlg->m_strReceived.find(expected), std::string::npos) << size;
  }
}

TEST_F(BoardDownload, AHangUpInMidRunIsFailureOneAndTheWindowGoesOn) {
  tools::BoardOptions options;
  options.hangUpAtPacket = 3;
  Board(options);
  Choose(1000);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("1返回信息错误,请手动排查,退出下载\r\n"), std::string::npos);
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 1u);
  EXPECT_TRUE(dlg->IsPortLost());
  host->Advance(50);  // ticks on a lost port read nothing and do no harm
  host->Click(IDC_OPEN_PORT);
  EXPECT_FALSE(dlg->m_bPortOpen);
}

TEST_F(BoardDownload, ASplitAnswerIsRejected) {
  tools::BoardOptions options;
  options.splitAnswer = true;
  tools::VirtualBoard& board = Board(options);
  Choose(10);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find(std::string(tools::VirtualBoard::kAnswer) +
                                  "\r\n返回数据错误,退出下载模式\r\n"),
            std::string::npos);
  EXPECT_EQ(board.packetsReceived(), 0);
}

TEST_F(BoardDownload, AWrongReplyCountStopsTheRun) {
  tools::BoardOptions options;
  options.wrongReplyAtPacket = 2;
  tools::VirtualBoard& board = Board(options);
  Choose(128 * 5);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("1返回信息错误"), std::string::npos);
  EXPECT_EQ(board.packetsReceived(), 2);
}

}  // namespace
