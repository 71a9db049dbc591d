// Streams 10 MB through a pseudo-terminal into the receive path with the real window
// (offscreen) and compares the cost of the last 100 ticks with the first 100: a tick must
// cost the same after a long capture as at its start, and nothing may be lost.
#include <poll.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "app/tarvo_dlg.h"
#include "framework/qt/qt_host.h"
#include "resources/resource.h"
#include "tools/pty.h"

namespace {

const std::size_t kBytes =
    std::getenv("TARVO_BENCH_MB")
        ? std::strtoul(std::getenv("TARVO_BENCH_MB"), nullptr, 10) * 1024 * 1024
        : 10 * 1024 * 1024;

std::string Traffic() {
  std::string data;
  data.reserve(kBytes);
  for (int line = 0; data.size() < kBytes; ++line) {
    char text[96];
    std::snprintf(text, sizeof text, "%08d the board says something, 温度 %d.%d\r\n", line,
                  20 + line % 10, line % 7);
    data += text;
  }
  data.resize(kBytes);
  return data;
}

void BM_Receive10MB(benchmark::State& state) {
  static int argc = 1;
  static char name[] = "receive_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  fw::qt::Install(argc, argv);

  const std::string data = Traffic();
  for (auto _ : state) {
    tools::Pty pty;
    serial::AddUserPort(pty.slavePath());
    CTarvoDlg dlg(serial::SystemLibrary());
    dlg.Create();
    dlg.Host().Show();
    fw::qt::ProcessEvents();          // the start-up focus lists the ports
    dlg.KillTimer(RECEIVE_TIMER_ID);  // the ticks are driven below, one after the other
    const int port = serial::SystemLibrary().PortByName(pty.slavePath());
    for (int i = 0; i < dlg.ComboGetCount(IDC_PORT); ++i)
      if (dlg.ComboGetItemData(IDC_PORT, i) == port) dlg.ComboSetCurSel(IDC_PORT, i);
    dlg.Dispatch({fw::kWmCommand, fw::kBnClicked, IDC_OPEN_PORT});
    if (!dlg.m_bPortOpen) {
      state.SkipWithError("the port did not open");
      return;
    }

    std::thread writer([&] { pty.WriteAll(data); });
    std::vector<double> tickMs;
    const auto start = std::chrono::steady_clock::now();
    while (dlg.m_strReceived.size() < data.size()) {
      const auto t0 = std::chrono::steady_clock::now();
      dlg.Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
      fw::qt::ProcessEvents();  // the window repaints as it would between ticks
      const auto t1 = std::chrono::steady_clock::now();
      if (!dlg.m_strResponse.empty())
        tickMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      else
        usleep(200);
    }
    const double totalS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    const bool whole = dlg.m_strReceived == data;
    const double first = std::accumulate(tickMs.begin(), tickMs.begin() + 100, 0.0) / 100;
    const double last = std::accumulate(tickMs.end() - 100, tickMs.end(), 0.0) / 100;
    state.SetIterationTime(totalS);
    state.counters["ticks"] = static_cast<double>(tickMs.size());
    state.counters["first100_ms"] = first;
    state.counters["last100_ms"] = last;
    state.counters["ratio"] = last / first;
    state.counters["lost_bytes"] =
        static_cast<double>(data.size()) - static_cast<double>(dlg.m_strReceived.size());
    std::printf(
        "%zu MB received in %.2f s over %zu ticks; a tick cost %.3f ms in the first 100 and "
        "%.3f ms in the last 100 (ratio %.2f, goal <= 1.5); %s\n",
        data.size() >> 20, totalS, tickMs.size(), first, last, last / first,
        whole ? "every byte arrived in order" : "BYTES LOST OR OUT OF ORDER");
    if (!whole) state.SkipWithError("bytes were lost");
    dlg.DestroyWindow();
  }
}
BENCHMARK(BM_Receive10MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
