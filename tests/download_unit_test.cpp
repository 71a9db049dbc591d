// The download unit on its own: no window, a host that records what the run asks of it
// and a clock that moves only when the run sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/image.h"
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
  // Asks the run to stop once this many packets have been acknowledged; -1: never.
  int stopAfterPackets = -1;
  bool StopRequested() override {
    return stopAfterPackets >= 0 && static_cast<int>(progress.size()) - 1 >= stopAfterPackets;
  }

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
    const boot::ImageLoad load = boot::LoadImage(file.path());
    boot::DownloadJob job{link, load, answer, pace};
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
  boot::PaceSettings pace;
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
  EXPECT_EQ(outcome, boot::Outcome::NoAnswer);  // told apart from an answer of the wrong length
  EXPECT_EQ(host.now, 200u + 201u * 50u);       // the poll past 10,000 ms is the last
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

struct LateRow {
  const char* name;
  std::size_t size;
  int packet;                       // whose reply is late
  std::vector<std::string> chunks;  // what each read after the pause gives; "" is nothing
  boot::Outcome outcome;
};
void PrintTo(const LateRow& r, std::ostream* os) {
  *os << r.name;
}

class DownloadUnitLateReplies : public DownloadUnit,
                                public ::testing::WithParamInterface<LateRow> {};

// A reply still short when its pause ends is polled for until it is whole or the grace has
// passed; one too long fails at once.
TEST_P(DownloadUnitLateReplies, CompleteWithinTheGraceOrFail) {
  const LateRow& row = GetParam();
  board.reply = [row, inner = board.reply](int packet, const std::string& bytes) {
    return packet == row.packet ? std::string() : inner(packet, bytes);
  };
  fake.onWrite = [this, row, attached = fake.onWrite](const std::string& bytes) {
    attached(bytes);
    if (board.packets == row.packet && boot::FindCommand(bytes) == nullptr &&
        fake.arrivals.size() == 1 && fake.arrivals.front().empty()) {
      fake.arrivals.clear();
      for (const auto& c : row.chunks) fake.arrivals.push_back(c);
    }
  };
  Run(row.size);
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_GT(std::count(host.sleeps.begin(), host.sleeps.end(), boot::kLateReplyPollMs), 0);
  const std::uint32_t graceMs = boot::kLateReplyGraceMs;
  if (row.outcome == boot::Outcome::Success) {
    EXPECT_LT(host.now, 1000u + graceMs);
  } else {
    EXPECT_NE(fake.Writes().back(), "iap_jump_app\r\n");
  }
}

std::vector<std::string> Quiet(int reads, std::string then = {}) {
  std::vector<std::string> chunks(static_cast<std::size_t>(reads), std::string());
  if (!then.empty()) chunks.push_back(std::move(then));
  return chunks;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadUnitLateReplies,
    ::testing::Values(
        LateRow{"FullPacketAfterTenPolls", 300, 1, Quiet(10, "K"), boot::Outcome::Success},
        LateRow{
            "ShortPacketInTwoPieces", 300, 3, {"image ", "received\r\n"}, boot::Outcome::Success},
        LateRow{"EndMarkerAfterAQuietRead", 256, 3, Quiet(1, "OK\r\n"), boot::Outcome::Success},
        LateRow{"FullPacketNever", 300, 1, Quiet(300), boot::Outcome::FullPacketFailed},
        LateRow{"ShortPacketTooLong",
                300,
                3,
                {"image ", "received\r\n!"},
                boot::Outcome::ShortPacketFailed}),
    RowName());

// A pulled cable ends the run with the lost-port line behind the failure line, at once before
// the answer, and after the grace in the middle of the image.
TEST_F(DownloadUnit, ALostPortIsToldApartFromAWrongReply) {
  board.answer = {};
  fake.onWrite = [this, attached = fake.onWrite](const std::string& bytes) {
    attached(bytes);
    if (bytes == "iap_down\r\n") fake.probeResult = serial::kErrLost;
  };
  Run(300);
  EXPECT_EQ(outcome, boot::Outcome::PortLost);
  EXPECT_EQ(host.now, 200u + 50u);  // the first poll's read said the port is gone
  const std::string tail = std::string(boot::kAnswerRejected) + std::string(boot::kPortLost);
  EXPECT_EQ(host.log.substr(host.log.size() - tail.size()), tail);
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
}

TEST_F(DownloadUnit, APortLostAtAPacketEndsWithTheLostLine) {
  board.SpoilReply(2, "");
  fake.onWrite = [this, attached = fake.onWrite](const std::string& bytes) {
    attached(bytes);
    if (board.packets == 2) fake.probeResult = serial::kErrLost;
  };
  Run(600);
  EXPECT_EQ(outcome, boot::Outcome::PortLost);
  const std::string tail = std::string(boot::kFullPacketFailed) + std::string(boot::kPortLost);
  EXPECT_EQ(host.log.substr(host.log.size() - tail.size()), tail);
  EXPECT_EQ(fake.Writes().size(), 4u);  // nothing after the packet that went unanswered
}

// A request to stop is taken after the packet in flight; nothing more is written.
TEST_F(DownloadUnit, AStopRequestEndsTheRunAfterThePacketInFlight) {
  host.stopAfterPackets = 1;
  Run(600);
  EXPECT_EQ(outcome, boot::Outcome::Interrupted);
  EXPECT_EQ(fake.Writes().size(), 3u);  // iap, iap_down, the first packet
  EXPECT_EQ(host.progress.back(), (std::vector<std::int64_t>{214, 128, 600}));
  const std::string tail(boot::kInterrupted);
  EXPECT_EQ(host.log.substr(host.log.size() - tail.size()), tail);
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
}

// Ack pace: the host's clock moves only while the run waits for bytes that do not come.
class AckPace : public DownloadUnit {
 protected:
  void SetUp() override {
    DownloadUnit::SetUp();
    pace.pace = boot::Pace::Ack;
    fake.onWait = [this](int ms) { host.now += static_cast<std::uint32_t>(ms); };
  }
};

// The same bytes in the same order as the fixed pace, for every way an image can end; only
// the pauses between packets are gone and the log names the pace.
TEST_F(AckPace, PutsTheFixedPacesBytesOnTheWireWithoutItsPauses) {
  for (std::size_t size : {0u, 1u, 127u, 128u, 300u, 20000u}) {
    SCOPED_TRACE(size);
    fake.calls.clear();
    host = RecordingHost{};
    fake.trace = &host.trace;
    board.packets = 0;
    const std::string image = Run(size);
    ASSERT_EQ(outcome, boot::Outcome::Success);
    EXPECT_EQ(fake.Writes(), DownloadWire(image));
    EXPECT_EQ(host.sleeps, (std::vector<unsigned>{200, 100}));  // enter and jump stay
    EXPECT_EQ(host.log.rfind(boot::kAckPaceNote, 0), 0u);
    EXPECT_EQ(host.progress.back(), (std::vector<std::int64_t>{0, static_cast<std::int64_t>(size),
                                                               static_cast<std::int64_t>(size)}));
  }
}

// What the fixed pace rejects for its last read's count, ack pace takes once 26 bytes are in.
TEST_F(AckPace, TakesAnAnswerSplitAcrossReads) {
  board.answer = {"", std::string(10, 'A'), "", std::string(16, 'A')};
  Run(300);
  EXPECT_EQ(outcome, boot::Outcome::Success);
}

struct AckFailureRow {
  const char* name;
  std::vector<std::string> answer;  // the reads that answer "iap_down"
  int badPacket;                    // 0: none
  std::string badReply;
  bool hangUp;  // the port goes at the bad packet
  boot::Outcome outcome;
  std::uint32_t clock;  // where the host's clock stands at the end
};
void PrintTo(const AckFailureRow& r, std::ostream* os) {
  *os << r.name;
}

class AckPaceFailures : public AckPace, public ::testing::WithParamInterface<AckFailureRow> {};

TEST_P(AckPaceFailures, EndWithTheFixedPacesLines) {
  const AckFailureRow& row = GetParam();
  board.answer = row.answer;
  if (row.badPacket) board.SpoilReply(row.badPacket, row.badReply);
  if (row.hangUp) {
    fake.onWrite = [this, row, attached = fake.onWrite](const std::string& bytes) {
      attached(bytes);
      if (board.packets == row.badPacket) fake.probeResult = serial::kErrLost;
    };
  }
  Run(300);
  EXPECT_EQ(outcome, row.outcome);
  EXPECT_EQ(host.now, row.clock);
  EXPECT_NE(fake.Writes().back(), "iap_jump_app\r\n");
  EXPECT_EQ(host.trace.back(), "StartReceiveTimer");
}

const std::vector<std::string> kWholeAnswer = {kScriptedAnswer};
INSTANTIATE_TEST_SUITE_P(
    Rows, AckPaceFailures,
    ::testing::Values(
        // Nothing comes: the answer's deadline is the fixed pace's 10 s.
        AckFailureRow{"NoAnswer", {}, 0, "", false, boot::Outcome::NoAnswer, 200 + 10000},
        AckFailureRow{"AnswerTooLong",
                      {kScriptedAnswer + "!"},
                      0,
                      "",
                      false,
                      boot::Outcome::AnswerRejected,
                      200},
        // A reply that never comes fails at the reply time-out, 1 s by default.
        AckFailureRow{"FullPacketLate", kWholeAnswer, 2, "", false, boot::Outcome::FullPacketFailed,
                      200 + 1000},
        AckFailureRow{"FullPacketTooLong", kWholeAnswer, 1, "KK", false,
                      boot::Outcome::FullPacketFailed, 200},
        AckFailureRow{"ShortPacketShort", kWholeAnswer, 3, "image", false,
                      boot::Outcome::ShortPacketFailed, 200 + 1000},
        AckFailureRow{"HangUp", kWholeAnswer, 2, "", true, boot::Outcome::PortLost, 200}),
    RowName());

TEST_F(AckPace, KeepsTheGapAndTheTimeOutItIsGiven) {
  pace.minGapMs = 3;
  Run(300);
  ASSERT_EQ(outcome, boot::Outcome::Success);
  EXPECT_EQ(host.sleeps, (std::vector<unsigned>{200, 3, 3, 3, 100}));

  pace.replyTimeoutMs = 250;
  host = RecordingHost{};
  board.packets = 0;
  board.SpoilReply(1, "");
  Run(300);
  EXPECT_EQ(outcome, boot::Outcome::FullPacketFailed);
  EXPECT_EQ(host.now, 200u + 250u);
}

}  // namespace
