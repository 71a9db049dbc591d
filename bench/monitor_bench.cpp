// How fast `tarvo-cli monitor` turns received chunks into what the terminal shows. Goal: far
// above the fastest line (230400 baud, about 23 KB/s), so that a day of a talkative board
// never lags the port: at least 20 MB/s in every mode, per 1024-byte chunk as the port gives.
#include <benchmark/benchmark.h>

#include <string>

#include "cli/monitor/monitor_view.h"

namespace {

// Log lines with code page 936 text ("串口"), a control character now and then.
std::string Chunk() {
  std::string chunk;
  while (chunk.size() < 1024) chunk += "app: line \xB4\xAE\xBF\xDA 0123456789\x1B[0m\r\n";
  chunk.resize(1024);
  return chunk;
}

void BM_MonitorView(benchmark::State& state) {
  cli::ViewOptions options;
  options.encoding = static_cast<cli::Encoding>(state.range(0));
  options.hex = state.range(1) != 0;
  options.timestamps = state.range(2) != 0;
  cli::MonitorView view(options);
  const std::string chunk = Chunk();
  for (auto _ : state) benchmark::DoNotOptimize(view.Feed(chunk, "[12:34:56.789] "));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
// Encoding (0 gbk, 1 utf-8, 2 raw), hex, timestamps.
BENCHMARK(BM_MonitorView)
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({1, 0, 0})
    ->Args({2, 0, 1})
    ->Args({0, 1, 0});

}  // namespace

BENCHMARK_MAIN();
