// Pauses as the programs take them, on the real clock: none ends before its length,
// whatever the system's sleep rounds to, and the system timer runs at its finest for as
// long as a download lasts, and no longer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/plain_host.h"
#include "scripted_bootloader.h"
#include "serial/fake_serial.h"
#include "serial/port.h"
#include "support.h"
#include "system/clock.h"

namespace {

using sys::PauseClock;

struct PauseRow {
  const char* name;
  std::function<void(std::uint32_t ms)> pause;
};

void PrintTo(const PauseRow& r, std::ostream* os) {
  *os << r.name;
}

class PausesHold : public ::testing::TestWithParam<PauseRow> {};

TEST_P(PausesHold, NoneEndsBeforeItsLength) {
  // Lengths under, across and on the 15.6 ms tick that Windows keeps by default, and the
  // protocol's own.
  for (std::uint32_t ms : {0u, 1u, 3u, 7u, 16u, 50u, 100u}) {
    for (int i = 0; i < 3; ++i) {
      const PauseClock::time_point start = PauseClock::now();
      GetParam().pause(ms);
      EXPECT_GE(PauseClock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    , PausesHold,
    ::testing::Values(
        PauseRow{"SystemSleep", [](std::uint32_t ms) { sys::SystemSleep(ms); }},
        PauseRow{"CommandLineHost", [](std::uint32_t ms) { boot::PlainDownloadHost().Sleep(ms); }},
        // As the window pauses: short slices, with its paint between them.
        PauseRow{"InSlices", [](std::uint32_t ms) { sys::SleepInSlices(ms, 5, [] {}); }},
        PauseRow{"UnderAFineTimer",
                 [](std::uint32_t ms) {
                   const sys::FineTimer fine;
                   sys::SystemSleep(ms);
                 }}),
    RowName());

// The command line's host, timing each pause it is asked for on the steady clock and
// noting whether the fine timer was held through it.
class TimingHost : public boot::PlainDownloadHost {
 public:
  struct Pause {
    std::uint32_t askedMs;
    PauseClock::duration took;
    int fineHolders;
  };
  std::vector<Pause> pauses;
  bool stop = false;

  void Sleep(std::uint32_t ms) override {
    const PauseClock::time_point start = PauseClock::now();
    PlainDownloadHost::Sleep(ms);
    pauses.push_back({ms, PauseClock::now() - start, sys::FineTimer::Holders()});
  }
  bool StopRequested() override { return stop && pauses.size() >= 2; }
};

struct EndingRow {
  const char* name;
  std::function<void(ScriptedBootloader& board, TimingHost& host)> stage;
  boot::Outcome outcome;
};

void PrintTo(const EndingRow& r, std::ostream* os) {
  *os << r.name;
}

class RunPauses : public ::testing::TestWithParam<EndingRow> {};

TEST_P(RunPauses, HoldTheirLengthUnderAFineTimerThatEndsWithTheRun) {
  TempFile file(".bin");
  WriteImageFile(file.path(), 300);
  serial::FakeSerial fake;
  serial::PortLink link(fake, 3);
  ScriptedBootloader board;
  board.Attach(fake);
  TimingHost host;
  GetParam().stage(board, host);
  const boot::ImageLoad image = boot::LoadImage(file.path());
  boot::DownloadJob job{link, image};

  ASSERT_EQ(sys::FineTimer::Holders(), 0);
  EXPECT_EQ(boot::RunDownload(job, host), GetParam().outcome);
  EXPECT_EQ(sys::FineTimer::Holders(), 0);
  ASSERT_FALSE(host.pauses.empty());
  for (const TimingHost::Pause& p : host.pauses) {
    EXPECT_GE(p.took, std::chrono::milliseconds(p.askedMs)) << p.askedMs << " ms";
    EXPECT_EQ(p.fineHolders, 1) << p.askedMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(
    , RunPauses,
    ::testing::Values(
        EndingRow{"Success", [](ScriptedBootloader&, TimingHost&) {}, boot::Outcome::Success},
        EndingRow{"AWrongReply",
                  [](ScriptedBootloader& board, TimingHost&) { board.SpoilReply(1, "KK"); },
                  boot::Outcome::FullPacketFailed},
        EndingRow{"AStop", [](ScriptedBootloader&, TimingHost& host) { host.stop = true; },
                  boot::Outcome::Interrupted}),
    RowName());

// The board threads of a gang each hold one for their run: the resolution stays raised
// until the last of them ends.
TEST(FineTimer, NestsAcrossThreads) {
  ASSERT_EQ(sys::FineTimer::Holders(), 0);
  {
    const sys::FineTimer first;
    int seen = 0;
    std::thread other([&seen] {
      const sys::FineTimer second;
      seen = sys::FineTimer::Holders();
    });
    other.join();
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(sys::FineTimer::Holders(), 1);
  }
  EXPECT_EQ(sys::FineTimer::Holders(), 0);
}

}  // namespace
