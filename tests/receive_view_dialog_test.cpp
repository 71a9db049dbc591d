// The receive box's options on the headless window, on its virtual time: a hex row begun is
// shown once the line is quiet, and the two saves, of the received bytes and of what the box
// shows.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "support.h"
#include "terminal/hex_rows.h"

namespace {

class ReceiveViewDialogTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Start({3});
    OpenPort();
  }
  void Arrive(const std::string& bytes) {
    fake.arrivals = {bytes};
    host->Advance(10);
  }
};

TEST_F(ReceiveViewDialogTest, AHexRowBegunIsShownOnceTheLineIsQuiet) {
  host->Click(IDC_HEX_VIEW);
  ASSERT_TRUE(host->Ctl(IDC_HEX_VIEW).checked);
  Arrive("0123456789abcdefXY");
  const std::string firstRow =
      "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\r\n";
  EXPECT_EQ(host->GetText(IDC_RECEIVED), firstRow);
  host->Advance(term::kHexQuietMs - 20);
  EXPECT_EQ(host->GetText(IDC_RECEIVED), firstRow);
  host->Advance(20);
  EXPECT_EQ(host->GetText(IDC_RECEIVED),
            firstRow + "00000010  58 59                                             |XY|\r\n");
  // The next bytes start a row of their own at their offset.
  Arrive("Z");
  host->Advance(term::kHexQuietMs);
  EXPECT_NE(host->GetText(IDC_RECEIVED).find("\r\n00000012  5A "), std::string::npos);
}

TEST_F(ReceiveViewDialogTest, TheSavesWriteTheBytesReceivedOrWhatTheBoxShows) {
  // Nothing shown yet: the same box as the received text's save.
  host->Click(IDC_SAVE_SHOWN);
  ASSERT_EQ(MessageTexts(), std::vector<std::string>{"没有数据需要保存"});
  host->modals.clear();

  Arrive("plain\r\n");
  host->Click(IDC_HEX_VIEW);
  Arrive("AB");
  host->Click(IDC_HEX_VIEW);
  const std::string shown = "plain\r\n00000007  41 42" + std::string(43, ' ') + "  |AB|\r\n";
  ASSERT_EQ(host->GetText(IDC_RECEIVED), shown);

  const TempFile capture(".capture.txt"), view(".view.txt");
  host->answers.push_back({ChoiceOf(capture.path())});
  host->Click(IDC_SAVE_RECEIVED);
  host->answers.push_back({ChoiceOf(view.path())});
  host->Click(IDC_SAVE_SHOWN);
  ASSERT_EQ(host->modals.size(), 2u);
  EXPECT_EQ(host->modals[1].settings.title, host->modals[0].settings.title);
  // The received bytes as ever, with their trailer; the box's text as it stands, without one.
  const std::string captured = ReadFile(capture.path());
  ASSERT_EQ(captured.size(), std::string("plain\r\nAB").size() + 78);
  EXPECT_EQ(captured.substr(0, 9), "plain\r\nAB");
  EXPECT_EQ(ReadFile(view.path()), shown);
}

}  // namespace
