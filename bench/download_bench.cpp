// Downloads 64 KiB to the virtual board over a pseudo-terminal and sets the wall time
// against the protocol's own floor: the sum of its fixed pauses. Then, through the virtual
// board's line emulator (115200 baud, 1 ms latency): ack pace against the line's floor (every
// byte both ways and the board's latency before each reply), the fixed pace against the
// line's time and its pauses, and eight boards flashed at once by tarvo-cli against one. The
// first three run on the board in both its homes, on a pseudo-terminal and inside the program
// (the port of tarvo --demo), whose timing must be the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "board/board_port.h"
#include "board/virtual_board.h"
#include "bootloader/plain_host.h"

namespace {

constexpr int kImageBytes = 64 * 1024;

double FloorMs(int bytes) {
  const int full = bytes / boot::kPacketDataBytes;
  const bool shortPacket = bytes % boot::kPacketDataBytes != 0;
  return boot::kEnterBootloaderPauseMs + boot::kAnswerPollMs +
         full * double(boot::kFullPacketPauseMs) +
         (shortPacket ? boot::kShortPacketPauseMs : boot::kEndMarkerPauseMs) + boot::kJumpPauseMs;
}

// Where the board runs: the benchmark's argument.
enum Home { kOnPty, kInside };
const char* HomeName(std::int64_t home) {
  return home == kInside ? "inside the program" : "on a pseudo-terminal";
}

// A running board in its home, its port open at 115200 8N1 on a serial layer of its own.
class BoardAtHome {
 public:
  BoardAtHome(std::int64_t home, const board::BoardOptions& options) {
    if (home == kInside) {
      inside_ = std::make_unique<board::BoardPort>(options);
      port_ = board::kBoardPort;
      lib_ = inside_.get();
    } else {
      onPty_ = std::make_unique<board::VirtualBoard>(options);
      onPty_->Start();
      serial::AddUserPort(onPty_->path());
      system_ = serial::NewSystemLibrary();
      port_ = system_->PortByName(onPty_->path());
      lib_ = system_.get();
    }
    opened_ = lib_->SerialOpen(port_) == 0;
    if (opened_) lib_->SerialSetParams(port_, 16, 3);
  }
  ~BoardAtHome() {
    if (opened_) lib_->SerialClose(port_);
  }

  bool opened() const { return opened_; }
  serial::PortLink Link() { return serial::PortLink(*lib_, port_); }
  std::string lastImage() const { return inside_ ? inside_->lastImage() : onPty_->lastImage(); }

 private:
  std::unique_ptr<board::VirtualBoard> onPty_;
  std::unique_ptr<serial::SerialLibrary> system_;
  std::unique_ptr<board::BoardPort> inside_;
  serial::SerialLibrary* lib_ = nullptr;
  int port_ = 0;
  bool opened_ = false;
};

void WriteImage(const std::string& path, int bytes) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 13));
}

// One download of `bytes` to a board with `options` in the home `home`; the wall time in ms,
// or a negative number when the image did not arrive whole.
double DownloadMs(std::int64_t home, const board::BoardOptions& options, boot::Pace pace,
                  int bytes) {
  const std::string path = "/tmp/tarvo_bench_image.bin";
  WriteImage(path, bytes);
  BoardAtHome board(home, options);
  if (!board.opened()) return -1;
  boot::PlainDownloadHost host;
  serial::PortLink link = board.Link();
  const boot::ImageLoad image = boot::LoadImage(path);
  boot::DownloadJob job{link, image, nullptr, {pace}};
  const auto start = std::chrono::steady_clock::now();
  const boot::Outcome outcome = boot::RunDownload(job, host);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const bool whole = outcome == boot::Outcome::Success && board.lastImage() == image.bytes;
  std::remove(path.c_str());
  return whole ? ms : -1;
}

// Runs the benchmark's iterations of a 64 KiB download; the last wall time.
double TimedDownloads(benchmark::State& state, const board::BoardOptions& options,
                      boot::Pace pace) {
  double wallMs = 0;
  for (auto _ : state) {
    wallMs = DownloadMs(state.range(0), options, pace, kImageBytes);
    if (wallMs < 0) state.SkipWithError("the download failed");
    state.SetIterationTime(wallMs / 1000.0);
  }
  return wallMs;
}

void BM_Download64KiB(benchmark::State& state) {
  board::BoardOptions options;
  options.appLineIntervalMs = 0;
  const double wallMs = TimedDownloads(state, options, boot::Pace::Fixed);
  const double floor = FloorMs(kImageBytes);
  state.counters["wall_ms"] = wallMs;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = wallMs / floor;
  std::printf("download of 64 KiB, board %s: %.0f ms, floor %.0f ms, ratio %.4f (goal <= 1.05)\n",
              HomeName(state.range(0)), wallMs, floor, wallMs / floor);
}
BENCHMARK(BM_Download64KiB)
    ->Arg(kOnPty)
    ->Arg(kInside)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Through the line emulator: a 115200-baud line and a board that answers in 1 ms.
constexpr int kLineBaud = 115200;
constexpr double kLineBytesPerSecond = kLineBaud / 10.0;
constexpr int kLatencyMs = 1;

board::BoardOptions LineBoard() {
  board::BoardOptions options;
  options.appLineIntervalMs = 0;
  options.baud = kLineBaud;
  options.replyDelayMs = kLatencyMs;
  return options;
}

// What the line itself needs for the packets: 129 bytes each, at 11,520 bytes a second.
double LineMs(int bytes) {
  const int packets = bytes / boot::kPacketDataBytes;
  return 1000.0 * packets * (1 + boot::kPacketDataBytes) / kLineBytesPerSecond;
}

// The least an ack-paced run can take on the line: every exchange one after another, each
// the host's bytes on the line, the board's latency, and its reply on the line; and the two
// pauses that stay (200 ms after "iap", which "iap" and the application's last words cross
// within, and 100 ms before the jump, whose bytes go out after the run).
double AckFloorMs(int bytes) {
  const int full = bytes / boot::kPacketDataBytes;
  const int rest = bytes % boot::kPacketDataBytes;
  const double lineBytes =
      double(boot::kStartDownload.bytes.size() + boot::kAnswerBytes) +
      full * double(1 + boot::kPacketDataBytes + boot::kFullPacketReplyBytes) +
      (rest > 0 ? double(1 + rest + boot::kShortPacketReplyBytes)
                : double(boot::kEndMarker.size() + boot::kEndMarkerReplyBytes));
  const int replies = 1 + full + 1;  // the answer, each full packet's, the last one's
  return 1000.0 * lineBytes / kLineBytesPerSecond + replies * double(kLatencyMs) +
         boot::kEnterBootloaderPauseMs + boot::kJumpPauseMs;
}

void BM_AckPace64KiBThroughALine(benchmark::State& state) {
  const double wallMs = TimedDownloads(state, LineBoard(), boot::Pace::Ack);
  const double floor = AckFloorMs(kImageBytes);
  state.counters["wall_ms"] = wallMs;
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = wallMs / floor;
  std::printf(
      "ack pace, 64 KiB, 115200 baud, 1 ms latency, board %s: %.0f ms, floor (every byte "
      "both ways, the latency, the pauses that stay) %.0f ms, ratio %.3f (goal <= 1.15)\n",
      HomeName(state.range(0)), wallMs, floor, wallMs / floor);
}
BENCHMARK(BM_AckPace64KiBThroughALine)
    ->Arg(kOnPty)
    ->Arg(kInside)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FixedPace64KiBThroughALine(benchmark::State& state) {
  const double wallMs = TimedDownloads(state, LineBoard(), boot::Pace::Fixed);
  const double bound = LineMs(kImageBytes) + FloorMs(kImageBytes);
  state.counters["wall_ms"] = wallMs;
  state.counters["ratio"] = wallMs / bound;
  // A pseudo-terminal takes a write at once where a UART would take the line's time, so the
  // run is set against the pauses alone too: that ratio shows nothing was added to them.
  std::printf(
      "fixed pace, 64 KiB, 115200 baud, board %s: %.0f ms, line time + pauses %.0f ms, ratio "
      "%.3f (goal <= 1.05); against the pauses alone %.3f\n",
      HomeName(state.range(0)), wallMs, bound, wallMs / bound, wallMs / FloorMs(kImageBytes));
}
BENCHMARK(BM_FixedPace64KiBThroughALine)
    ->Arg(kOnPty)
    ->Arg(kInside)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Runs `tarvo-cli flash --pace ack` on `count` emulated boards at once; the wall time in ms,
// or negative when a board did not get the image.
double GangMs(int count, int bytes) {
  const std::string path = "/tmp/tarvo_bench_gang.bin";
  WriteImage(path, bytes);
  std::vector<std::unique_ptr<board::VirtualBoard>> boards;
  std::string command = std::string(TARVO_CLI_PATH) + " flash --pace ack";
  for (int i = 0; i < count; ++i) {
    boards.push_back(std::make_unique<board::VirtualBoard>(LineBoard()));
    boards.back()->Start();
    command += " --port " + boards.back()->path();
  }
  command += " " + path + " >/dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  bool whole = status == 0;
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& b : boards) whole = whole && b->lastImage() == image;
  std::remove(path.c_str());
  return whole ? ms : -1;
}

void BM_Gang8Boards16KiB(benchmark::State& state) {
  double oneMs = 0, eightMs = 0;
  for (auto _ : state) {
    oneMs = GangMs(1, 16 * 1024);
    eightMs = GangMs(8, 16 * 1024);
    if (oneMs < 0 || eightMs < 0) state.SkipWithError("a board did not get the image");
    state.SetIterationTime(eightMs / 1000.0);
  }
  state.counters["one_ms"] = oneMs;
  state.counters["eight_ms"] = eightMs;
  state.counters["ratio"] = eightMs / oneMs;
  std::printf(
      "gang, ack pace, 16 KiB: one board %.0f ms, eight at once %.0f ms, ratio %.3f "
      "(goal <= 1.10)\n",
      oneMs, eightMs, eightMs / oneMs);
}
BENCHMARK(BM_Gang8Boards16KiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
