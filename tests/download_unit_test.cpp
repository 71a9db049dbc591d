// The download unit on its own: no window, a host that records what the run asks of it
// and a clock that moves only when the run sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "scripted_bootloader.h"
#include "serial/fake_serial.h"
#include "serial/port.h"
#include "support.h"

namespace {

// Keeps every call in one ordered trace, beside the serial calls of the test double, and
// the log, the progress and the pauses apart for the checks that want them alone.
class RecordingHost : public boot::DownloadHost {
 public:
  std::vector<std::string> trace;
  std::string log;
  std::vector<std::string> shown;  // the log as it stood at each show
  std::vector<std::vector<std::int64_t>> progress;
  std::vector<unsigned> sleeps;
  std::uint32_t now = 0;

  void AppendLog(std::string_view text) override {
    log.append(text);
    trace.push_back("AppendLog");
  }
  void ShowLog() override {
    shown.push_back(log);
    trace.push_back("ShowLog");
  }
  void SetProgress(const boot::Progress& p) override {
    progress.push_back({p.position, p.acknowledged, p.total});
    trace.push_back("SetProgress " + std::to_string(p.position));
  }
  void StopReceiveTimer() override { trace.push_back("StopReceiveTimer"); }
  void StartReceiveTimer() override { trace.push_back("StartReceiveTimer"); }
  void Sleep(std::uint32_t ms) override {
    now += ms;
    sleeps.push_back(ms);
    trace.push_back("Sleep " + std::to_string(ms));
  }
  std::uint32_t TickCount() override { return now; }

  int Count(const std::string& entry) const {
    return static_cast<int>(std::count(trace.begin(), trace.end(), entry));
  }
};

class DownloadUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.trace = &host.trace;
    board.Attach(fake);
  }

  // Runs the unit on an image of `size` bytes; returns the image.
  std::string Run(std::size_t size, std::string* answer = nullptr) {
    const std::string image = WriteImageFile(file.path(), size);
    boot::DownloadJob job{link, file.path(), answer};
    outcome = boot::RunDownload(job, host);
    return image;
  }

  // A packet as the board sees it: its length byte, then its data.
  static std::string Packet(char lengthByte, const std::string& image, std::size_t from,
                            std::size_t count) {
    std::string packet(1, lengthByte);
    packet.append(image, from, count);
    return packet;
  }

  std::string Head() const {
    std::string head(boot::kJumpToIap.logLine);
    head.append(boot::kStartDownload.logLine);
    head.append(boot::kAnswerPrefix);
    head.append(kScriptedAnswer);
    head.append(boot::kAnswerAccepted);
    return head;
  }

  TempFile file{".bin"};
  serial::FakeSerial fake;
  serial::PortLink link{fake, 3};
  ScriptedBootloader board;
  RecordingHost host;
  boot::Outcome outcome{};
};

TEST_F(DownloadUnit, AShortLastPacketCarriesItsLength) {
  const std::string image = Run(300);
  ASSERT_EQ(outcome, boot::Outcome::Success);

  EXPECT_EQ(fake.Writes(),
            (std::vector<std::string>{"iap\r\n", "iap_down\r\n", Packet('\x80', image, 0, 128),
                                      Packet('\x80', image, 128, 128), Packet(44, image, 256, 44),
                                      "iap_jump_app\r\n"}));
  EXPECT_EQ(host.progress, (std::vector<std::vector<std::int64_t>>{
                               {1, 0, 300}, {427, 128, 300}, {854, 256, 300}, {0, 300, 300}}));
  EXPECT_EQ(host.sleeps, (std::vector<unsigned>{200, 50, 50, 50, 100, 100}));
  EXPECT_EQ(host.now, 550u);

  // The log: each command shown as it goes out, the answer, the packets' end, the jump.
  const std::string done =
      Head() + std::string(boot::kDownloadOver) + std::string(boot::kDownloadSucceeded);
  EXPECT_EQ(host.shown,
            (std::vector<std::string>{
                std::string(boot::kJumpToIap.logLine),
                std::string(boot::kJumpToIap.logLine) + std::string(boot::kStartDownload.logLine),
                Head(), done, done + std::string(boot::kJumpToApp.logLine)}));

  // The receive timer rests for the whole run: stopped first, started once at the end.
  EXPECT_EQ(host.trace.front(), "StopReceiveTimer");
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
  EXPECT_EQ(host.Count("StopReceiveTimer"), 1);
  EXPECT_EQ(host.Count("StartReceiveTimer"), 1);
  // The jump goes out after the bar is back at 0, the success is shown and 100 ms pass.
  const auto jump = std::find(host.trace.begin(), host.trace.end(), "SerialWrite 3 14");
  ASSERT_NE(jump, host.trace.end());
  EXPECT_EQ(std::vector<std::string>(jump - 3, jump),
            (std::vector<std::string>{"SetProgress 0", "ShowLog", "Sleep 100"}));
}

TEST_F(DownloadUnit, AWholeNumberOfPacketsEndsWithTheMarker) {
  const std::string image = Run(256);
  ASSERT_EQ(outcome, boot::Outcome::Success);

  EXPECT_EQ(fake.Writes(),
            (std::vector<std::string>{"iap\r\n", "iap_down\r\n", Packet('\x80', image, 0, 128),
                                      Packet('\x80', image, 128, 128),
                                      std::string("\x08iap_over", 9), "iap_jump_app\r\n"}));
  EXPECT_EQ(host.progress, (std::vector<std::vector<std::int64_t>>{
                               {1, 0, 256}, {501, 128, 256}, {1001, 256, 256}, {0, 256, 256}}));
  EXPECT_EQ(host.sleeps, (std::vector<unsigned>{200, 50, 50, 50, 50, 100}));
  // No short packet: the log has no line for one.
  EXPECT_EQ(host.log,
            Head() + std::string(boot::kDownloadSucceeded) + std::string(boot::kJumpToApp.logLine));
  EXPECT_EQ(host.Count("StopReceiveTimer"), 1);
  EXPECT_EQ(host.Count("StartReceiveTimer"), 1);
}

TEST_F(DownloadUnit, TheAnswerIsKeptWhereTheCallerAsks) {
  std::string answer = "left from before";
  Run(10, &answer);
  EXPECT_EQ(outcome, boot::Outcome::Success);
  EXPECT_EQ(answer, kScriptedAnswer);
}

TEST_F(DownloadUnit, NoAnswerEndsAtTheDeadlineOnTheHostsClock) {
  board.answer = {};
  std::string answer;
  Run(300, &answer);
  EXPECT_EQ(outcome, boot::Outcome::AnswerRejected);
  EXPECT_EQ(host.now, 200u + 201u * 50u);  // the poll past 10,000 ms is the last
  EXPECT_EQ(answer, "");
  EXPECT_EQ(fake.Writes().size(), 2u);
  EXPECT_TRUE(host.progress.empty());
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
}

struct OutcomeRow {
  const char* name;
  std::size_t size;
  int badPacket;
  boot::Outcome outcome;
  std::string_view line;  // where the log ends
};
void PrintTo(const OutcomeRow& r, std::ostream* os) {
  *os << r.name;
}

class DownloadUnitFailures : public DownloadUnit,
                             public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(DownloadUnitFailures, NameTheirStepAndRestartTheTimer) {
  const OutcomeRow& row = GetParam();
  board.SpoilReply(row.badPacket, "xx");
  Run(row.size);
  EXPECT_EQ(outcome, row.outcome);
  ASSERT_GE(host.log.size(), row.line.size());
  EXPECT_EQ(host.log.substr(host.log.size() - row.line.size()), row.line);
  EXPECT_EQ(host.shown.back(), host.log);
  EXPECT_EQ(host.Count("StartReceiveTimer"), 1);
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
  EXPECT_NE(fake.Writes().back(), "iap_jump_app\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadUnitFailures,
    ::testing::Values(
        OutcomeRow{"FullPacket", 300, 1, boot::Outcome::FullPacketFailed, boot::kFullPacketFailed},
        OutcomeRow{"ShortPacket", 300, 3, boot::Outcome::ShortPacketFailed,
                   boot::kShortPacketFailed},
        OutcomeRow{"EndMarker", 256, 3, boot::Outcome::EndMarkerFailed, boot::kEndMarkerFailed}),
    RowName());

}  // namespace
