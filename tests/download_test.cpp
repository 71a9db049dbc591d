// The download on virtual time: wire bytes, log, bar, pauses and timer calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bootloader/download.h"
#include "dialog_fixture.h"
#include "scripted_bootloader.h"
#include "support.h"
#include "system/file_io.h"

namespace {

class DownloadTest : public DialogTest {
 protected:
  // The window with its port open on the scripted board and an image of `size` bytes
  // chosen; returns the image.
  std::string Ready(std::size_t size) {
    const std::string bytes = WriteImageFile(path, size);
    Start({3});
    OpenPort();
    board.Attach(fake);
    host->answers.push_back({ChoiceOf(path)});
    host->Click(IDC_CHOOSE_FIRMWARE);
    dlg->m_strPrompt.clear();
    host->Click(IDC_CLEAR_PROMPT);
    host->Ctl(IDC_PROGRESS).posRequests.clear();
    trace.clear();
    fake.calls.clear();
    return bytes;
  }

  std::vector<int> Bar() { return host->Ctl(IDC_PROGRESS).posRequests; }
  bool TimerRunning() { return host->TimersRunning().count(RECEIVE_TIMER_ID) == 1; }
  std::vector<unsigned> Sleeps() {
    std::vector<unsigned> out;
    for (const auto& t : trace)
      if (t.rfind("Sleep ", 0) == 0) out.push_back(static_cast<unsigned>(std::stoul(t.substr(6))));
    return out;
  }

  TempFile image{".bin"};
  const std::string& path = image.path();
  ScriptedBootloader board;
};

const std::string kHead =
    std::string(boot::kJumpToIap.logLine) + std::string(boot::kStartDownload.logLine) +
    "得到的串口信息为: " + kScriptedAnswer + "已得到正确响应信息,开始下载数据\r\n";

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
  const std::string image = Ready(row.size);
  host->Click(IDC_START_DOWNLOAD);

  EXPECT_EQ(fake.Writes(), DownloadWire(image));
  EXPECT_EQ(dlg->m_strPrompt, kHead + (row.shortPacket ? "download over\r\n" : "") +
                                  "下载成功完成\r\n" + std::string(boot::kJumpToApp.logLine));
  EXPECT_EQ(Bar(), row.bar);
  EXPECT_EQ(Sleeps(), DownloadPauses(row.size));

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
  std::string badReply;  // in place of the board's own reply to that packet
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
  Ready(row.size);
  board.SpoilReply(row.badPacket, row.badReply);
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

const std::string kFailedOne = "1返回信息错误,请手动排查,退出下载\r\n";
const std::string kFailedTwo = "2返回信息错误,请手动排查,退出下载\r\n";
const std::string kFailedThree = "3返回信息错误,请手动排查,退出下载\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadFailures,
    ::testing::Values(FailureRow{"FullPacketSecond", 300, 2, "xx", kFailedOne, 4, {1, 427}},
                      // A full packet answered by nothing at all fails the same way.
                      FailureRow{"FullPacketFirstUnanswered", 300, 1, "", kFailedOne, 3, {1}},
                      FailureRow{"ShortPacket", 300, 3, "xx", kFailedTwo, 5, {1, 427, 854}},
                      FailureRow{"EndMarker", 128, 2, "xx", kFailedThree, 4, {1, 1001}}),
    RowName());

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
  Ready(300);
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

struct WaitRow {
  const char* name;
  std::vector<std::string> answer;
  std::optional<std::uint32_t> tickBase;
  std::string line;  // where the log ends
};
void PrintTo(const WaitRow& r, std::ostream* os) {
  *os << r.name;
}

class AnswerWaits : public DownloadTest, public ::testing::WithParamInterface<WaitRow> {};

TEST_P(AnswerWaits, LastALittleOverTenSecondsAndRejectTheAnswer) {
  const WaitRow& row = GetParam();
  Ready(300);
  if (row.tickBase) host->SetTickBase(*row.tickBase);
  board.answer = row.answer;
  const auto before = host->Now();
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(host->Now() - before, 200u + 201u * 50u);  // the poll past 10,000 ms is the last
  EXPECT_TRUE(dlg->m_strPrompt.ends_with(row.line)) << dlg->m_strPrompt;
  EXPECT_EQ(host->GetText(IDC_PROMPT), dlg->m_strPrompt);
  EXPECT_TRUE(TimerRunning());
}

// A silent board gets the window's hint after the failure line; an answer of the wrong
// length gets the failure line alone.
const std::string kNothingAnswered =
    "得到的串口信息为: \r\n返回数据错误,退出下载模式\r\n"
    "未收到开发板的任何应答: 请检查串口设置与接线,以及开发板是否正在运行能响应 iap 指令的程序\r\n";

INSTANTIATE_TEST_SUITE_P(
    Deadline, AnswerWaits,
    ::testing::Values(WaitRow{"NoAnswer", {}, std::nullopt, kNothingAnswered},
                      // A wrap of the tick count during the wait does no harm.
                      WaitRow{"TickCountWraps", {}, 0xFFFFFFFFu - 3000u, kNothingAnswered},
                      WaitRow{"AnswerTooShort",
                              {std::string(10, 'a')},
                              std::nullopt,
                              "得到的串口信息为: aaaaaaaaaa\r\n返回数据错误,退出下载模式\r\n"},
                      WaitRow{"AnswerGrowingPast26",
                              {std::string(20, 'a'), std::string(20, 'b')},
                              std::nullopt,
                              std::string(20, 'b') + "\r\n返回数据错误,退出下载模式\r\n"}),
    RowName());

TEST_F(DownloadTest, TwentySixBytesInTheLastPollAreAccepted) {
  Ready(0);
  board.answer = {"xxxxx"};
  for (int i = 0; i < 199; ++i) board.answer.emplace_back();  // quiet polls
  board.answer.push_back(kScriptedAnswer);                    // the poll that passes the deadline
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("已得到正确响应信息"), std::string::npos);
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
}

TEST_F(DownloadTest, AnAnswerWithAZeroByteIsShownUpToItAndStillAccepted) {
  Ready(0);
  board.answer = {std::string("ready\0", 6) + std::string(20, 'z')};
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_NE(dlg->m_strPrompt.find("得到的串口信息为: ready已得到正确响应信息"), std::string::npos);
  EXPECT_EQ(dlg->m_strResponse.size(), 26u);
}

// The image is taken before "iap": a file that will not open never puts the board into its
// bootloader.
TEST_F(DownloadTest, AFileThatWillNotOpenIsRefusedBeforeAnythingIsWritten) {
  Ready(10);
  std::remove(path.c_str());
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(dlg->m_strPrompt, "\r\n文件不能正常打开,退出下载模式\r\n");
  EXPECT_EQ(fake.Writes().size(), 0u);
  EXPECT_TRUE(Bar().empty());
  EXPECT_TRUE(TimerRunning());
}

// What was checked is what is sent: a file rewritten behind the run's back changes nothing.
TEST_F(DownloadTest, AnImageRewrittenMidRunStillSendsTheBytesTakenAtTheStart) {
  const std::string image = Ready(300);
  board.reply = [this, inner = board.reply](int packet, const std::string& bytes) {
    if (packet == 1) WriteFile(path, "other");
    return inner(packet, bytes);
  };
  host->Click(IDC_START_DOWNLOAD);
  const auto writes = fake.Writes();
  ASSERT_EQ(writes.size(), 6u);  // iap, iap_down, two full packets, the short one, the jump
  EXPECT_EQ(writes[2].substr(1) + writes[3].substr(1) + writes[4].substr(1), image);
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
}

// The run has said the port is gone: the receive ticks after it say nothing more.
TEST_F(DownloadTest, ALossTheRunToldIsNotToldAgainByTheTicks) {
  Ready(300);
  board.reply = [this, inner = board.reply](int packet, const std::string& bytes) {
    if (packet == 2) fake.probeResult = serial::kErrLost;
    return inner(packet, bytes);
  };
  host->Click(IDC_START_DOWNLOAD);
  const std::string tail = std::string(boot::kFullPacketFailed) + std::string(boot::kPortLost);
  ASSERT_TRUE(dlg->m_strPrompt.ends_with(tail)) << dlg->m_strPrompt;
  ASSERT_TRUE(TimerRunning());
  host->Advance(100);
  EXPECT_TRUE(dlg->m_strPrompt.ends_with(tail)) << dlg->m_strPrompt;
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
  Ready(0);
  // A sparse file: 2 GiB long, no disk used.
  ASSERT_TRUE(MakeSparseFile(path, 0x80000000LL));
  host->Click(IDC_START_DOWNLOAD);
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(dlg->m_strPrompt, std::string(boot::kFileTooLarge));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "KillTimer 5000"), 0);
  EXPECT_TRUE(TimerRunning());
}

}  // namespace

// The wait for the answer shows: the bar is busy from the moment "iap_down" is out until the
// answer is judged, then shows its position again; the task bar's button follows the run.
struct ShownRow {
  const char* name;
  std::vector<std::string> answer;  // empty: the board's own
  int badPacket;                    // 0: none
  std::vector<fw::headless::HeadlessHost::TaskbarShown> taskbar;
};
void PrintTo(const ShownRow& r, std::ostream* os) {
  *os << r.name;
}

class WaitingShows : public DownloadTest, public ::testing::WithParamInterface<ShownRow> {};

TEST_P(WaitingShows, TheBarIsBusyOnlyWhileTheAnswerIsAwaited) {
  const ShownRow& row = GetParam();
  Ready(300);
  if (!row.answer.empty()) board.answer = row.answer;
  if (row.badPacket) board.SpoilReply(row.badPacket, "xx");
  host->Click(IDC_START_DOWNLOAD);

  const auto busy = std::find(trace.begin(), trace.end(), "ProgressBusy 1");
  const auto idle = std::find(trace.begin(), trace.end(), "ProgressBusy 0");
  ASSERT_NE(busy, trace.end());
  ASSERT_NE(idle, trace.end());
  // Busy right after "iap_down" went out; nothing is written and no position set meanwhile.
  EXPECT_EQ(std::count_if(trace.begin(), busy,
                          [](const std::string& t) { return t.starts_with("SerialWrite"); }),
            2);
  EXPECT_TRUE(std::none_of(busy, idle, [](const std::string& t) {
    return t.starts_with("SerialWrite") || t.starts_with("Progress ");
  }));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "ProgressBusy 1"), 1);
  EXPECT_FALSE(host->Ctl(IDC_PROGRESS).busy);
  EXPECT_EQ(host->taskbar, row.taskbar);
}

using Shown = fw::headless::HeadlessHost::TaskbarShown;
constexpr auto kBusy = fw::TaskbarState::Busy;
constexpr auto kNormal = fw::TaskbarState::Normal;
INSTANTIATE_TEST_SUITE_P(
    Runs, WaitingShows,
    ::testing::Values(ShownRow{"Success",
                               {},
                               0,
                               {{kBusy, 0, 0},
                                {kNormal, 0, 300},
                                {kNormal, 128, 300},
                                {kNormal, 256, 300},
                                {kNormal, 300, 300},
                                {fw::TaskbarState::None, 0, 0}}},
                      ShownRow{
                          "NoAnswer", {""}, 0, {{kBusy, 0, 0}, {fw::TaskbarState::Error, 1, 1}}},
                      ShownRow{"SecondPacketFails",
                               {},
                               2,
                               {{kBusy, 0, 0},
                                {kNormal, 0, 300},
                                {kNormal, 128, 300},
                                {fw::TaskbarState::Error, 1, 1}}}),
    RowName());
