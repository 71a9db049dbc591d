// `tarvo-cli monitor` left alone: the share of a core it takes while nothing arrives and
// nothing is typed, on a pseudo-terminal as the user's terminal, without and with a capture
// (whose file is looked for once a second). Goal: under 0.05 % of a core over 60 s. Then how
// long a byte that ends a quiet spell takes to reach the screen.
// TARVO_BENCH_IDLE_S changes the idle time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// The time the process has run on a core so far, in seconds: the scheduler's count in
// nanoseconds, where the clock ticks of /proc/PID/stat (10 ms) could not tell an idle minute's
// few milliseconds.
double CpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  schedstat >> ns;
  return double(ns) / 1e9;
}

// Everything the terminal has to show within `ms`.
std::string Drain(int fd, int ms) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, ms) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    ms = 50;
  }
  return out;
}

void BM_MonitorIdle(benchmark::State& state) {
  const bool capture = state.range(0) != 0;
  const char* idleEnv = std::getenv("TARVO_BENCH_IDLE_S");
  const int idleS = idleEnv ? std::atoi(idleEnv) : 60;
  const std::string capturePath = "/tmp/tarvo_bench_idle_capture.txt";
  for (auto _ : state) {
    board::Pty line, terminal;
    std::vector<std::string> args = {TARVO_CLI_PATH, "monitor", "--port", line.slavePath()};
    if (capture) args.insert(args.end(), {"--capture", capturePath, "--overwrite"});
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int tty = ::open(terminal.slavePath().c_str(), O_RDWR);  // its controlling terminal
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    Drain(terminal.master(), 1000);  // the banner
    line.WriteAll("hello\r\n");      // something in the capture, which is then kept
    Drain(terminal.master(), 200);
    const double cpuBefore = CpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleS));
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A byte after a quiet spell, each time: how long until the terminal has it.
    std::vector<double> latencies;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto sent = Clock::now();
      line.WriteAll("x");
      pollfd p{terminal.master(), POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      Drain(terminal.master(), 0);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::remove(capturePath.c_str());
    std::sort(latencies.begin(), latencies.end());
    state.counters["core_pct"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    if (!latencies.empty()) {
      state.counters["byte_ms_median"] = latencies[latencies.size() / 2];
      state.counters["byte_ms_max"] = latencies.back();
    }
  }
}
// Without a capture, with one.
BENCHMARK(BM_MonitorIdle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
