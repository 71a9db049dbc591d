// The window left open with no port open: the share of a core it takes and how often it wakes,
// over 60 s (TARVO_BENCH_IDLE_S), on the Qt backend without a display (offscreen). Goal: under
// 0.05 % of a core. TARVO_BENCH_WINDOW names another build's window program to compare with.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Use {
  double cpuSeconds = 0;  // on a core, every thread of the process
  long long wakeUps = 0;  // the threads' voluntary switches: each a sleep that ended
};

// Summed over the process's threads: the toolkit runs some of its own beside the window's.
// The scheduler's count in nanoseconds, where the clock ticks of /proc/PID/stat (10 ms) could
// not tell an idle minute's few milliseconds.
Use UseOf(pid_t pid) {
  Use use;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return use;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    unsigned long long ns = 0;
    std::ifstream(task + "/schedstat") >> ns;
    use.cpuSeconds += double(ns) / 1e9;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        use.wakeUps += std::stoll(line.substr(line.find(':') + 1));
  }
  closedir(dir);
  return use;
}

// Until the window is up and has settled: under 1 % of a core for 500 ms (the start takes far
// more; a window that ticks every 10 ms, as it did, still settles), within 20 s.
bool Settled(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  double last = -1;
  while (Clock::now() < deadline) {
    const double now = UseOf(pid).cpuSeconds;
    if (last >= 0 && now - last < 0.005) return true;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

void BM_WindowIdleWithNoPort(benchmark::State& state) {
  const char* idleEnv = std::getenv("TARVO_BENCH_IDLE_S");
  const int idleS = idleEnv ? std::atoi(idleEnv) : 60;
  const char* other = std::getenv("TARVO_BENCH_WINDOW");
  std::string program = other ? other : TARVO_WINDOW_PATH;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<std::string> args = {program, "--no-settings"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (!Settled(pid)) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the window did not settle within 20 s");
      return;
    }
    const Use before = UseOf(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleS));
    const Use after = UseOf(pid);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    state.counters["core_pct"] = 100.0 * cpu / wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["wakeups_per_s"] = double(after.wakeUps - before.wakeUps) / wall;
  }
}
BENCHMARK(BM_WindowIdleWithNoPort)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
