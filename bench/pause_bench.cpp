// How far the download's pauses run past their length: the command line's sleep and the
// window's sliced sleep, at the lengths the protocol uses, once with the system timer as the
// system keeps it and once under the fine timer a download holds. On Linux, and under Wine
// whose timers are Linux's, both are fine; only a real Windows shows the 15.6 ms tick that
// the fine timer takes away.
//
// A plain program rather than a Google Benchmark one: it runs under Wine too, and that
// library is not built for the Windows cross toolchain.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "bootloader/download.h"
#include "system/clock.h"

namespace {

using sys::PauseClock;
using Ms = std::chrono::duration<double, std::milli>;

// The median shows the pause as it usually is; a loaded machine's scheduler puts its
// outliers in the maximum.
struct Overrun {
  double medianMs;
  double minMs;
  double maxMs;
};

Overrun Measure(const std::function<void(std::uint32_t)>& pause, std::uint32_t ms, int times) {
  std::vector<double> over;
  for (int i = 0; i < times; ++i) {
    const PauseClock::time_point start = PauseClock::now();
    pause(ms);
    over.push_back(Ms(PauseClock::now() - start).count() - ms);
  }
  std::sort(over.begin(), over.end());
  return {over[over.size() / 2], over.front(), over.back()};
}

// The share a fixed-pace 64 KiB download's pauses grow by at the measured overruns: 512
// packet pauses and the answer's poll of 50 ms, the end marker's 50, 200 after "iap" and 100
// before the jump, 26 s in all.
double DownloadGrowth(double over50, double over100, double over200) {
  const int fifties = 64 * 1024 / boot::kPacketDataBytes + 2;
  const double floorMs = fifties * double(boot::kFullPacketPauseMs) + boot::kJumpPauseMs +
                         boot::kEnterBootloaderPauseMs;
  return (fifties * over50 + over100 + over200) / floorMs;
}

}  // namespace

int main() {
  struct Kind {
    const char* name;
    std::function<void(std::uint32_t)> pause;
  };
  const Kind kinds[] = {
      {"sleep (command line)", [](std::uint32_t ms) { sys::SystemSleep(ms); }},
      {"slices (window)", [](std::uint32_t ms) { sys::SleepInSlices(ms, 5, [] {}); }},
  };
  constexpr int kTimes = 11;
  bool early = false;
  double worstMedian = 0;
  std::printf("%-22s %-8s %7s %12s %10s %10s\n", "pause", "timer", "length", "median over",
              "min over", "max over");
  for (const bool fine : {false, true}) {
    for (const Kind& kind : kinds) {
      double over[3] = {};
      int i = 0;
      for (const std::uint32_t ms : {boot::kLateReplyPollMs, boot::kFullPacketPauseMs,
                                     boot::kShortPacketPauseMs, boot::kEnterBootloaderPauseMs}) {
        std::unique_ptr<sys::FineTimer> guard;
        if (fine) guard = std::make_unique<sys::FineTimer>();
        const Overrun o = Measure(kind.pause, ms, kTimes);
        std::printf("%-22s %-8s %4u ms %9.3f ms %7.3f ms %7.3f ms\n", kind.name,
                    fine ? "fine" : "system", ms, o.medianMs, o.minMs, o.maxMs);
        early = early || o.minMs < 0;
        if (fine) worstMedian = std::max(worstMedian, o.medianMs);
        if (ms != boot::kLateReplyPollMs) over[i++] = o.medianMs;
      }
      std::printf("%-22s %-8s 64 KiB at the fixed pace: pauses %.1f %% longer\n", kind.name,
                  fine ? "fine" : "system", 100 * DownloadGrowth(over[0], over[1], over[2]));
    }
  }
  std::printf(
      "no pause ended early: %s; worst median overrun under the fine timer %.3f ms "
      "(goal <= 2 ms)\n",
      early ? "NO" : "yes", worstMedian);
  return early ? 1 : 0;
}
