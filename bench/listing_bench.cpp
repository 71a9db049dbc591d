// Lists 20 pseudo-terminals as the port list does on every gain of the focus, and one port's
// open and close as the open button does. Neither walks through the other processes'
// descriptors for a free port (bench/descriptors_bench.py times them on a busy machine). The
// goal: the listing stays well under the 100 ms a user would notice, however many processes run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/pty.h"
#include "serial/port.h"

namespace {

constexpr int kPorts = 20;

struct Ports {
  Ports() {
    // Lock files go to a folder of the benchmark's own.
    setenv("TARVO_LOCK_DIR", "/tmp", 0);
    for (int i = 0; i < kPorts; ++i) {
      ptys.push_back(std::make_unique<board::Pty>());
      serial::AddUserPort(ptys.back()->slavePath());
    }
  }
  std::vector<std::unique_ptr<board::Pty>> ptys;
};

Ports& SharedPorts() {
  static Ports ports;
  return ports;
}

void BM_ListTwentyPorts(benchmark::State& state) {
  SharedPorts();
  serial::SerialLibrary& lib = serial::SystemLibrary();
  std::size_t listed = 0;
  for (auto _ : state) listed = serial::ListOpenablePorts(lib).size();
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListTwentyPorts)->Unit(benchmark::kMillisecond);

void BM_OpenAndCloseOnePort(benchmark::State& state) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  const int port = lib.PortByName(SharedPorts().ptys.front()->slavePath());
  for (auto _ : state) {
    if (lib.SerialOpen(port) != 0) {
      state.SkipWithError("the port did not open");
      return;
    }
    lib.SerialClose(port);
  }
}
BENCHMARK(BM_OpenAndCloseOnePort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
