// Downloads 64 KiB to the virtual board over a pseudo-terminal and sets the wall time
// against the protocol's own floor: the sum of its fixed pauses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "bootloader/plain_host.h"
#include "tools/virtual_board.h"

namespace {

constexpr int kImageBytes = 64 * 1024;

double FloorMs(int bytes) {
  const int full = bytes / boot::kPacketDataBytes;
  const bool shortPacket = bytes % boot::kPacketDataBytes != 0;
  return boot::kEnterBootloaderPauseMs + boot::kAnswerPollMs +
         full * double(boot::kFullPacketPauseMs) +
         (shortPacket ? boot::kShortPacketPauseMs : boot::kEndMarkerPauseMs) + boot::kJumpPauseMs;
}

void BM_Download64KiB(benchmark::State& state) {
  const std::string path = "/tmp/tarvo_bench_image.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < kImageBytes; ++i) out.put(static_cast<char>(i * 13));
  }
  tools::BoardOptions options;
  options.appLineIntervalMs = 0;
  tools::VirtualBoard board(options);
  board.Start();
  serial::SerialLibrary& lib = serial::SystemLibrary();
  serial::AddUserPort(board.path());
  const int port = lib.PortByName(board.path());
  if (lib.SerialOpen(port) != 0) {
    state.SkipWithError("cannot open the board");
    return;
  }
  lib.SerialSetParams(port, 16, 3);
  double wallMs = 0;
  for (auto _ : state) {
    boot::PlainDownloadHost host;
    serial::PortLink link(lib, port);
    const boot::ImageLoad image = boot::LoadImage(path);
    boot::DownloadJob job{link, image};
    const auto start = std::chrono::steady_clock::now();
    const boot::Outcome outcome = boot::RunDownload(job, host);
    wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (outcome != boot::Outcome::Success || board.lastImage().size() != kImageBytes)
      state.SkipWithError("the download failed");
    state.SetIterationTime(wallMs / 1000.0);
  }
  lib.SerialClose(port);
  const double floor = FloorMs(kImageBytes);
  state.counters["wall_ms"] = wallMs;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = wallMs / floor;
  std::printf("download of 64 KiB: %.0f ms, floor %.0f ms, ratio %.4f (goal <= 1.05)\n", wallMs,
              floor, wallMs / floor);
  std::remove(path.c_str());
}
BENCHMARK(BM_Download64KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
