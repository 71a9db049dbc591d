// The download on virtual time: wire bytes, log, bar, pauses and timer calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "bootloader/download.h"
#include "dialog_fixture.h"
#include "system/file_io.h"
#include "temp_path.h"

namespace {

std::string Image(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

const std::string kAnswer(26, 'A');

// Answers the download's writes as a bootloader would; each reply can be changed.
struct ScriptedBoard {
  std::vector<std::string> answer = {kAnswer};
  std::function<std::string(int packet, const std::string& bytes)> reply =
      [](int, const std::string& bytes) -> std::string {
    if (bytes.size() == 129 && bytes[0] == '\x80') return "K";
    if (bytes == boot::kEndMarker) return "OK\r\n";
    return "image received\r\n";
  };
  int packets = 0;

  void Attach(serial::FakeSerial& fake) {
    fake.onWrite = [this, &fake](const std::string& bytes) {
      if (bytes == "iap\r\n") {
        fake.arrivals.push_back("bootloader\r\n");
      } else if (bytes == "iap_down\r\n") {
        for (const auto& a : answer) fake.arrivals.push_back(a);
      } else if (boot::FindCommand(bytes) == nullptr) {
        fake.arrivals.push_back(reply(++packets, bytes));
      }
    };
  }
};

class DownloadTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    path = TestTempPath(".bin");
  }
  void TearDown() override {
    DialogTest::TearDown();
    std::remove(path.c_str());
  }

  void Ready(const std::string& image) {
    std::ofstream(path, std::ios::binary) << image;
    Start({3});
    OpenPort();
    board.Attach(fake);
    const auto slash = path.rfind('/');
    host->answers.push_back({fw::FileChoice{path.substr(0, slash), path.substr(slash + 1)}});
    host->Click(IDC_CHOOSE_FIRMWARE);
    dlg->m_strPrompt.clear();
    host->Click(IDC_CLEAR_PROMPT);
    host->Ctl(IDC_PROGRESS).posRequests.clear();
    trace.clear();
    fake.calls.clear();
  }

  std::vector<int> Bar() { return host->Ctl(IDC_PROGRESS).posRequests; }
  bool TimerRunning() { return host->TimersRunning().count(RECEIVE_TIMER_ID) == 1; }
  std::vector<std::string> Sleeps() {
    std::vector<std::string> out;
    for (const auto& t : trace)
      if (t.rfind("Sleep", 0) == 0) out.push_back(t);
    return out;
  }

  std::string path;
  ScriptedBoard board;
};

const std::string kHead = std::string(boot::kJumpToIap.logLine) +
                          std::string(boot::kStartDownload.logLine) +
                          "得到的串口信息为: " + kAnswer + "已得到正确响应信息,开始下载数据\r\n";

struct SizeRow {
  std::size_t size;
  std::vector<int> bar;
  bool shortPacket;
};
void PrintTo(const SizeRow& r, std::ostream* os) {
  *os << r.size << " bytes";
}

class DownloadSizes : public DownloadTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(DownloadSizes, WireLogBarAndPausesAreExact) {
  const SizeRow& row = GetParam();
  const std::string image = Image(row.size);
  Ready(image);
  host->Click(IDC_START_DOWNLOAD);

  // The wire: the two commands, the full packets, the short packet or the end
  // marker, then the jump.
  std::vector<std::string> expected = {"iap\r\n", "iap_down\r\n"};
  std::size_t sent = 0;
  for (; row.size - sent >= 128; sent += 128) expected.push_back("\x80" + image.substr(sent, 128));
  const std::size_t rest = row.size - sent;
  if (rest)
    expected.push_back(std::string(1, static_cast<char>(rest)) + image.substr(sent));
  else
    expected.emplace_back(boot::kEndMarker);
  expected.emplace_back("iap_jump_app\r\n");
  EXPECT_EQ(fake.Writes(), expected);

  EXPECT_EQ(dlg->m_strPrompt, kHead + (row.shortPacket ? "download over\r\n" : "") +
                                  "下载成功完成\r\n" + std::string(boot::kJumpToApp.logLine));
  EXPECT_EQ(Bar(), row.bar);

  std::vector<std::string> sleeps = {"Sleep 200", "Sleep 50"};
  for (std::size_t i = 0; i < row.size / 128; ++i) sleeps.push_back("Sleep 50");
  sleeps.push_back(rest ? "Sleep 100" : "Sleep 50");
  sleeps.push_back("Sleep 100");
  EXPECT_EQ(Sleeps(), sleeps);

  EXPECT_EQ(std::count(trace.begin(), trace.end(), "KillTimer 5000"), 1);
  EXPECT_EQ(trace.back(), "SetTimer 5000 10");
  // The jump goes out after the success line is shown and 100 ms have passed.
  auto jump = std::find(trace.begin(), trace.end(), "SerialWrite 3 14");
  ASSERT_NE(jump, trace.end());
  EXPECT_EQ(*(jump - 1), "Sleep 100");
  EXPECT_EQ(*(jump - 2), "Progress 0");
}

INSTANTIATE_TEST_SUITE_P(Images, DownloadSizes,
                         ::testing::Values(SizeRow{0, {1, 0}, false}, SizeRow{1, {1, 0}, true},
                                           SizeRow{127, {1, 0}, true},
                                           SizeRow{128, {1, 1001, 0}, false},
                                           SizeRow{256, {1, 501, 1001, 0}, false},
                                           SizeRow{300, {1, 427, 854, 0}, true}));

struct FailureRow {
  const char* name;
  std::size_t size;
  int badPacket;
  std::string line;
  std::size_t writesBeforeStop;  // commands and packets written
  std::vector<int> bar;
};
void PrintTo(const FailureRow& r, std::ostream* os) {
  *os << r.name;
}

class DownloadFailures : public DownloadTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(DownloadFailures, EndWithTheirLineTheFileClosedAndTheTimerRunning) {
  const FailureRow& row = GetParam();
  Ready(Image(row.size));
  board.reply = [&row, inner = board.reply](int packet, const std::string& bytes) {
    return packet == row.badPacket ? std::string(2, 'x') : inner(packet, bytes);
  };
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(fake.Writes().size(), row.writesBeforeStop);
  EXPECT_EQ(fake.Writes().back().substr(0, 4) == "iap_", false);  // no jump command
  EXPECT_TRUE(dlg->m_strPrompt.size() >= row.line.size() &&
              dlg->m_strPrompt.compare(dlg->m_strPrompt.size() - row.line.size(), row.line.size(),
                                       row.line) == 0)
      << dlg->m_strPrompt;
  EXPECT_EQ(Bar(), row.bar);  // kept where it stood
  EXPECT_TRUE(TimerRunning());
  // The image is closed again: another program can take it at once.
  sys::File again;
  EXPECT_EQ(again.OpenRead(path), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadFailures,
    ::testing::Values(
        FailureRow{
            "FullPacketSecond", 300, 2, "1返回信息错误,请手动排查,退出下载\r\n", 4, {1, 427}},
        FailureRow{
            "ShortPacket", 300, 3, "2返回信息错误,请手动排查,退出下载\r\n", 5, {1, 427, 854}},
        FailureRow{"EndMarker", 128, 2, "3返回信息错误,请手动排查,退出下载\r\n", 4, {1, 1001}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AFullPacketAnsweredByNothingIsFailureOne) {
  Ready(Image(300));
  board.reply = [](int, const std::string&) { return std::string(); };
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(fake.Writes().size(), 3u);
  EXPECT_NE(dlg->m_strPrompt.find("1返回信息错误"), std::string::npos);
}

TEST_F(DownloadTest, ChecksComeFirstAndTouchNothing) {
  Start({3});
  host->Click(IDC_START_DOWNLOAD);  // no file and no port: only the first message
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"请先选择文件"});
  EXPECT_EQ(host->modals[0].caption, "错误");
  dlg->m_bFileChosen = true;
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"请先选择文件", "请先打开串口"}));
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "KillTimer 5000"), 0);
}

TEST_F(DownloadTest, ARejectedAnswerOpensNoFile) {
  Ready(Image(300));
  board.answer = {std::string(10, 'a'), std::string(16, 'b')};  // 26 in all, last read 16
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(dlg->m_strPrompt, std::string(boot::kJumpToIap.logLine) +
                                  std::string(boot::kStartDownload.logLine) +
                                  "得到的串口信息为: " + std::string(10, 'a') +
                                  std::string(16, 'b') + "\r\n返回数据错误,退出下载模式\r\n");
  EXPECT_EQ(Sleeps().size(), 3u);  // the wait ended at 26 bytes collected
  EXPECT_EQ(fake.Writes().size(), 2u);
  EXPECT_TRUE(Bar().empty());
  EXPECT_TRUE(TimerRunning());
}

TEST_F(DownloadTest, NoAnswerWaitsALittleOverTenSeconds) {
  Ready(Image(300));
  board.answer = {};
  const auto before = host->Now();
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(host->Now() - before, 200u + 201u * 50u);  // the poll past 10,000 ms is the last
  EXPECT_NE(dlg->m_strPrompt.find("得到的串口信息为: \r\n返回数据错误,退出下载模式\r\n"),
            std::string::npos);
  EXPECT_TRUE(TimerRunning());
}

TEST_F(DownloadTest, ATickCountThatWrapsDuringTheWaitDoesNoHarm) {
  Ready(Image(300));
  host->SetTickBase(0xFFFFFFFFu - 3000u);
  board.answer = {};
  const auto before = host->Now();
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(host->Now() - before, 200u + 201u * 50u);
}

TEST_F(DownloadTest, AnAnswerGrowingPast26WaitsForTheDeadline) {
  Ready(Image(300));
  board.answer = {std::string(20, 'a'), std::string(20, 'b')};
  const auto before = host->Now();
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(host->Now() - before, 200u + 201u * 50u);
  EXPECT_NE(dlg->m_strPrompt.find("返回数据错误"), std::string::npos);
}

TEST_F(DownloadTest, TwentySixBytesInTheLastPollAreAccepted) {
  Ready(Image(0));
  board.answer = {"xxxxx"};
  for (int i = 0; i < 199; ++i) board.answer.emplace_back();  // quiet polls
  board.answer.push_back(kAnswer);                            // the poll that passes the deadline
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("已得到正确响应信息"), std::string::npos);
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
}

TEST_F(DownloadTest, AnAnswerWithAZeroByteIsShownUpToItAndStillAccepted) {
  Ready(Image(0));
  board.answer = {std::string("ready\0", 6) + std::string(20, 'z')};
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("得到的串口信息为: ready已得到正确响应信息"), std::string::npos);
  EXPECT_EQ(dlg->m_strResponse.size(), 26u);
}

// The image is taken before "iap": a file that will not open never puts the board into its
// bootloader.
TEST_F(DownloadTest, AFileThatWillNotOpenIsRefusedBeforeAnythingIsWritten) {
  Ready(Image(10));
  std::remove(path.c_str());
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(dlg->m_strPrompt, "\r\n文件不能正常打开,退出下载模式\r\n");
  EXPECT_EQ(fake.Writes().size(), 0u);
  EXPECT_TRUE(Bar().empty());
  EXPECT_TRUE(TimerRunning());
}

// What was checked is what is sent: a file rewritten behind the run's back changes nothing.
TEST_F(DownloadTest, AnImageRewrittenMidRunStillSendsTheBytesTakenAtTheStart) {
  const std::string image = Image(300);
  Ready(image);
  board.reply = [this, inner = board.reply](int packet, const std::string& bytes) {
    if (packet == 1) std::ofstream(path, std::ios::binary | std::ios::trunc) << "other";
    return inner(packet, bytes);
  };
  host->Click(IDC_START_DOWNLOAD);
  const auto writes = fake.Writes();
  ASSERT_EQ(writes.size(), 6u);  // iap, iap_down, two full packets, the short one, the jump
  EXPECT_EQ(writes[2].substr(1) + writes[3].substr(1) + writes[4].substr(1), image);
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
}

TEST(DownloadUnits, ProgressAndDeadlineArithmetic) {
  EXPECT_EQ(boot::ProgressAfter(128, 300), 427);
  EXPECT_EQ(boot::ProgressAfter(65536, 65536), 1001);
  EXPECT_EQ(boot::ProgressAfter(128, 128 * 3), 334);
  EXPECT_FALSE(boot::AnswerDeadlinePassed(0xFFFFFF00u, 0xFFFFFF00u + 10000u));
  EXPECT_TRUE(boot::AnswerDeadlinePassed(0xFFFFFF00u, 0xFFFFFF00u + 10001u));  // wraps
  EXPECT_FALSE(boot::AnswerDeadlinePassed(5, 5));
}

}  // namespace

namespace {

TEST_F(DownloadTest, AnImageOf2GiBIsRefusedBeforeAnythingIsWritten) {
  Ready(Image(0));
  // A sparse file: 2 GiB long, no disk used.
  ASSERT_EQ(truncate(path.c_str(), 0x80000000LL), 0);
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(dlg->m_strPrompt, std::string(boot::kFileTooLarge));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "KillTimer 5000"), 0);
  EXPECT_TRUE(TimerRunning());
}

}  // namespace
