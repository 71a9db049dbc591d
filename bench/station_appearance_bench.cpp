// A station's answer to a board plugged in: the time from the moment its port's name is made
// (a link to a pseudo-terminal, as the device manager makes a node or a by-id link) to the
// first byte the station sends on that line. Goal: under 5 ms. Each board hangs up after that
// byte and its record is awaited, so that every board meets an idle station, as on a line
// where one board is plugged in at a time. TARVO_BENCH_BOARDS changes the number of boards.
// The folder of links and the record is in TARVO_BENCH_DIR (/dev/shm where there is one, else
// /tmp): on a disk, the record's sync of the board before holds the station for its time,
// which a board appearing within it waits for. TARVO_BENCH_CLI names another tarvo-cli (an
// earlier build, to compare).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/pty.h"

namespace {

using Clock = std::chrono::steady_clock;

int Lines(const std::string& path) {
  std::ifstream in(path);
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

bool WaitFor(const auto& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_AppearanceToFirstByte(benchmark::State& state) {
  const char* dir = std::getenv("TARVO_BENCH_DIR");
  std::string pattern = dir ? dir : std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  pattern += "/tarvo_station_bench_XXXXXX";
  if (!mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const std::string folder = pattern, image = folder + "/fw.bin", report = folder + "/line.jsonl";
  std::ofstream(image) << std::string(1000, 'x');
  const char* cli = std::getenv("TARVO_BENCH_CLI");
  std::vector<std::string> args = {
      cli ? cli : TARVO_CLI_PATH, "flash",    "--watch", "--pace", "ack", "--port-glob",
      folder + "/board*",         "--report", report,    image};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The report is made once the station watches.
  if (!WaitFor([&] { return std::filesystem::exists(report); })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return state.SkipWithError("the station did not start");
  }
  std::vector<double> ms;
  int board = 0;
  for (auto _ : state) {
    auto line = std::make_unique<board::Pty>();
    const std::string link = folder + "/board" + std::to_string(board++);
    const auto made = Clock::now();
    if (symlink(line->slavePath().c_str(), link.c_str()) != 0) {
      state.SkipWithError("no link");
      break;
    }
    pollfd p{line->master(), POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) {
      state.SkipWithError("no byte within 10 s");
      break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - made).count();
    state.SetIterationTime(took);
    ms.push_back(took * 1000);
    // Hung up: the board ends as a lost port, and its record says the station is idle again.
    line.reset();
    if (!WaitFor([&] { return Lines(report) == board; })) {
      state.SkipWithError("no record");
      break;
    }
    ::unlink(link.c_str());
  }
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(folder);
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["max_ms"] = ms.back();
  state.counters["min_ms"] = ms.front();
}

int Boards() {
  const char* n = std::getenv("TARVO_BENCH_BOARDS");
  return n ? std::max(1, std::atoi(n)) : 50;
}

BENCHMARK(BM_AppearanceToFirstByte)
    ->UseManualTime()
    ->Iterations(Boards())
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
