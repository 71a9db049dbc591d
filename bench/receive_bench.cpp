// Streams received data through a pseudo-terminal into the real window (offscreen): 10 MB
// comparing the cost of the last 100 ticks with the first 100; 200 MB for the memory the
// receive box takes per MiB and the CPU of a tick at the start and at the end; and the
// 115200 baud line rate for the share of a core the window takes. A tick must cost the same
// after a long capture as at its start, and nothing may be lost.
#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/tarvo_dlg.h"
#include "board/pty.h"
#include "framework/qt/qt_host.h"
#include "resources/resource.h"
#include "terminal/terminal.h"
#include "tests/receive_view_support.h"

namespace {

const std::size_t kBytes =
    std::getenv("TARVO_BENCH_MB")
        ? std::strtoul(std::getenv("TARVO_BENCH_MB"), nullptr, 10) * 1024 * 1024
        : 10 * 1024 * 1024;

// Lines of about 50 bytes, or with `shortLines` of 3 to 7 (a counter, or readings one a
// line), where what is kept per line weighs the most.
std::string Traffic(std::size_t bytes = kBytes, bool shortLines = false) {
  std::string data;
  data.reserve(bytes);
  for (int line = 0; data.size() < bytes; ++line) {
    char text[96];
    if (shortLines)
      std::snprintf(text, sizeof text, "%d\r\n", line % 100000);
    else
      std::snprintf(text, sizeof text, "%08d the board says something, 温度 %d.%d\r\n", line,
                    20 + line % 10, line % 7);
    data += text;
  }
  data.resize(bytes);
  return data;
}

// The window's toolkit, offscreen unless a display is named.
void InstallQt() {
  static int argc = 1;
  static char name[] = "receive_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  fw::qt::Install(argc, argv);
}

void BM_Receive10MB(benchmark::State& state) {
  InstallQt();

  const std::string data = Traffic();
  for (auto _ : state) {
    board::Pty pty;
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

// The process's resident memory, in bytes.
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  return 0;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, e);
  }
};

// The window with its port open on the device end of `pty`; null when it did not open.
std::unique_ptr<CTarvoDlg> OpenWindow(board::Pty& pty) {
  serial::AddUserPort(pty.slavePath());
  auto dlg = std::make_unique<CTarvoDlg>(serial::SystemLibrary());
  dlg->Create();
  dlg->Host().Show();
  fw::qt::ProcessEvents();  // the start-up focus lists the ports
  const int port = serial::SystemLibrary().PortByName(pty.slavePath());
  for (int i = 0; i < dlg->ComboGetCount(IDC_PORT); ++i)
    if (dlg->ComboGetItemData(IDC_PORT, i) == port) dlg->ComboSetCurSel(IDC_PORT, i);
  dlg->Dispatch({fw::kWmCommand, fw::kBnClicked, IDC_OPEN_PORT});
  if (!dlg->m_bPortOpen) return nullptr;
  return dlg;
}

// The received bytes as the box shows them: as they are, read back from the hex rows, or
// with the stamps at the line starts taken out.
std::string ShownBytes(CTarvoDlg& dlg, long view) {
  if (view == 0) return dlg.m_strReceived;
  if (view == 1) return BytesShown(dlg.m_strShown).bytes;
  static const std::regex kStamp(R"((^|\n)\[\d\d:\d\d:\d\d\.\d\d\d\] )");
  return std::regex_replace(dlg.m_strShown, kStamp, "$1");
}

QWidget* ReceiveBoxArea() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible())
      if (auto* box = w->findChild<QAbstractScrollArea*>(QString::number(IDC_RECEIVED)))
        return box->viewport();
  return nullptr;
}

std::size_t EnvNumber(const char* name, std::size_t otherwise) {
  const char* v = std::getenv(name);
  return v ? std::strtoul(v, nullptr, 10) : otherwise;
}

// Streams 200 MB (TARVO_BENCH_BOX_MB; short lines with TARVO_BENCH_SHORT_LINES=1) into the
// receive box as fast as the ticks take it:
// the memory the process grows by per MiB received, the CPU of a tick at the start and at
// the end, the paints of the box, and whether the saved capture holds every byte sent.
void BM_ReceiveBox200MB(benchmark::State& state) {
  InstallQt();

  const std::size_t bytes = EnvNumber("TARVO_BENCH_BOX_MB", 200) * 1024 * 1024;
  const std::string data = Traffic(bytes, EnvNumber("TARVO_BENCH_SHORT_LINES", 0) != 0);
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kSample = 1000;  // ticks averaged at each end
  for (auto _ : state) {
    board::Pty pty;
    auto dlg = OpenWindow(pty);
    if (!dlg) {
      state.SkipWithError("the port did not open");
      return;
    }
    dlg->KillTimer(RECEIVE_TIMER_ID);  // the ticks are driven below, one after the other
    PaintCounter counter;
    if (QWidget* area = ReceiveBoxArea()) area->installEventFilter(&counter);

    std::thread writer([&] { pty.WriteAll(data); });
    std::vector<double> tickCpu;
    tickCpu.reserve(data.size() / 1024 + 1);
    double rssAtOne = 0;
    std::size_t tickAtOne = 0;  // the start is measured after the first MiB, once warm
    const auto start = std::chrono::steady_clock::now();
    while (dlg->m_strReceived.size() < data.size()) {
      const double c0 = ThreadCpuSeconds();
      dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
      fw::qt::ProcessEvents();  // the window repaints as it would between ticks
      const double c1 = ThreadCpuSeconds();
      if (dlg->m_strResponse.empty()) {
        usleep(100);
        continue;
      }
      tickCpu.push_back((c1 - c0) * 1e6);
      if (rssAtOne == 0 && dlg->m_strReceived.size() >= kMiB) {
        rssAtOne = ResidentBytes();
        tickAtOne = tickCpu.size();
      }
    }
    const double totalS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rssEnd = ResidentBytes();
    writer.join();
    const double receivedMiB = static_cast<double>(dlg->m_strReceived.size()) / kMiB;
    const double perMiB = (rssEnd - rssAtOne) / kMiB / (receivedMiB - 1);
    const std::size_t n = std::min(kSample, (tickCpu.size() - tickAtOne) / 2);
    const auto startAt = tickCpu.begin() + static_cast<std::ptrdiff_t>(tickAtOne);
    const double first = std::accumulate(startAt, startAt + n, 0.0) / n;
    const double last = std::accumulate(tickCpu.end() - n, tickCpu.end(), 0.0) / n;
    const double lost =
        static_cast<double>(data.size()) - static_cast<double>(dlg->m_strReceived.size());

    // The capture as the save button writes it: the bytes sent, then the trailer.
    const std::string path = "/tmp/tarvo_receive_bench_" + std::to_string(getpid()) + ".txt";
    bool saved = term::SaveCaptureNow(path, dlg->m_strReceived).error == 0;
    {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> block(kMiB);
      std::size_t at = 0;
      while (saved && at < data.size()) {
        const std::size_t want = std::min(block.size(), data.size() - at);
        saved = static_cast<bool>(in.read(block.data(), static_cast<std::streamsize>(want))) &&
                std::memcmp(block.data(), data.data() + at, want) == 0;
        at += want;
      }
    }
    std::remove(path.c_str());

    state.SetIterationTime(totalS);
    state.counters["rss_per_MiB"] = perMiB;
    state.counters["tick_cpu_us_first"] = first;
    state.counters["tick_cpu_us_last"] = last;
    state.counters["tick_ratio"] = last / first;
    state.counters["paints_per_s"] = counter.paints / totalS;
    state.counters["lost_bytes"] = lost;
    std::printf(
        "%.0f MiB received in %.1f s over %zu ticks; resident memory grew %.2f MiB per MiB "
        "after the first (goal <= 2.5); a tick took %.1f us of CPU over the %zu after the first "
        "MiB and %.1f us over the last (ratio %.2f, goal <= 1.3); the box painted %d times (%.1f "
        "per "
        "second); %.0f bytes lost; the saved capture %s\n",
        receivedMiB, totalS, tickCpu.size(), perMiB, first, n, last, last / first, counter.paints,
        counter.paints / totalS, lost,
        saved ? "holds every byte sent" : "DIFFERS FROM WHAT WAS SENT");
    if (lost != 0 || !saved || dlg->m_strReceived != data)
      state.SkipWithError("bytes were lost or changed");
    dlg->DestroyWindow();
  }
}
BENCHMARK(BM_ReceiveBox200MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window's own timer and event loop, a board printing lines at 115200 baud (11,520
// bytes a second, paced here in 10 ms steps) for 30 s (TARVO_BENCH_LINE_S): the share of a
// core that the window takes, the writer's own CPU left out. The benchmark's argument, where
// given, is the baud rate, and the goal for the share of a core is the second.
// A write that the line's buffer cannot take at once is one a UART would have lost: the
// writer counts those (an overrun), then sends the rest all the same so that the bytes can be
// compared. The third argument is the receive box's view: 0 the bytes as they are, 1 the hex
// view, 2 the time stamps; the bytes the box shows are then compared too.
void BM_ReceiveBoxAtLineRate(benchmark::State& state) {
  InstallQt();

  // Ten bits a byte on the line; TARVO_BENCH_LINE_BAUD=0 gives the floor of an idle port.
  const double kBytesPerSecond =
      static_cast<double>(state.range(0) ? static_cast<std::size_t>(state.range(0))
                                         : EnvNumber("TARVO_BENCH_LINE_BAUD", 115200)) /
      10;
  const double goalPercent = static_cast<double>(state.range(1));
  const double seconds = static_cast<double>(EnvNumber("TARVO_BENCH_LINE_S", 30));
  const std::string data = Traffic(static_cast<std::size_t>(kBytesPerSecond * seconds));
  for (auto _ : state) {
    board::Pty pty;
    auto dlg = OpenWindow(pty);
    if (!dlg) {
      state.SkipWithError("the port did not open");
      return;
    }
    const long view = state.range(2);
    if (view != 0) {
      dlg->CheckDlgButton(view == 1 ? IDC_HEX_VIEW : IDC_TIME_STAMPS, true);
      dlg->Dispatch({fw::kWmCommand, fw::kBnClicked, view == 1 ? IDC_HEX_VIEW : IDC_TIME_STAMPS});
    }
    PaintCounter counter;
    if (QWidget* area = ReceiveBoxArea()) area->installEventFilter(&counter);
    double writerCpu = 0;
    std::size_t overruns = 0;
    std::atomic<bool> written{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      std::size_t sent = 0;
      while (sent < data.size()) {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto due = std::min(data.size(), static_cast<std::size_t>(t * kBytesPerSecond));
        if (due > sent) {
          const std::string_view now = std::string_view(data).substr(sent, due - sent);
          const ssize_t taken = ::write(pty.master(), now.data(), now.size());
          const std::size_t in = taken > 0 ? static_cast<std::size_t>(taken) : 0;
          if (in < now.size()) {
            ++overruns;
            pty.WriteAll(now.substr(in));
          }
        }
        sent = std::max(sent, due);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      writerCpu = ThreadCpuSeconds();
      written = true;
    });
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // A writer held up by a full buffer goes on once the ticks take what it waits on.
    while (!written) {
      usleep(10000);
      fw::qt::ProcessEvents();
    }
    writer.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - writerCpu;
    // What the last 10 ms brought may wait for the next tick, and a hex row begun for a
    // quiet line.
    for (int i = 0; i < 30 && (dlg->m_strReceived.size() < data.size() || dlg->m_view.RowBegun());
         ++i) {
      usleep(10000);
      fw::qt::ProcessEvents();
    }
    const std::string shown = ShownBytes(*dlg, view);
    const double lost = static_cast<double>(data.size()) -
                        static_cast<double>(std::min(dlg->m_strReceived.size(), shown.size()));
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100 * cpu / wall;
    state.counters["paints_per_s"] = counter.paints / wall;
    state.counters["lost_bytes"] = lost;
    state.counters["overruns"] = static_cast<double>(overruns);
    std::printf(
        "%s%zu bytes at %.0f baud over %.1f s: the window took %.2f %% of a core (goal <= %.0f); "
        "the box painted %.1f times a second; %.0f bytes lost; the line's buffer overran %zu "
        "times\n",
        view == 1   ? "hex view: "
        : view == 2 ? "time stamps: "
                    : "",
        data.size(), kBytesPerSecond * 10, wall, 100 * cpu / wall, goalPercent,
        counter.paints / wall, lost, overruns);
    if (dlg->m_strReceived != data || shown != data || overruns != 0)
      state.SkipWithError("bytes were lost or changed");
    dlg->DestroyWindow();
  }
}
// 0: the rate TARVO_BENCH_LINE_BAUD names (115200 unless set); then 2,000,000 baud, 200 KB/s,
// which a tick of one 1024-byte read (102 KB/s at most) could not keep up with.
BENCHMARK(BM_ReceiveBoxAtLineRate)
    ->Args({0, 3, 0})
    ->Args({2000000, 5, 0})
    ->Args({2000000, 5, 1})
    ->Args({2000000, 5, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
