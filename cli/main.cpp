// tarvo-cli: the window's serial layer, command set and download unit for scripts, build
// servers and production lines.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "system/clock.h"
#include "system/codec.h"
#include "system/file_io.h"
#include "terminal/terminal.h"
#ifndef _WIN32
#include "tools/crc32.h"
#include "tools/virtual_board.h"
#endif

namespace {

// Exit statuses.
enum Status {
  kSuccess = 0,
  kCheckFailed = 1,       // demo: the board did not receive the image unchanged
  kUsage = 2,             // a bad option or value
  kPortFailed = 3,        // the port does not exist, will not open, or was lost
  kAnswerRejected = 4,    // the bootloader's answer to "iap_down" was not 26 bytes
  kFileFailed = 5,        // the image will not open, is too large, or failed to read
  kFullPacketReply = 6,   // a full packet was not answered by exactly 1 byte
  kShortPacketReply = 7,  // the short last packet was not answered by exactly 16 bytes
  kEndMarkerReply = 8,    // the end marker was not answered by exactly 4 bytes
};

constexpr const char* kStatusHelp =
    "Exit status: 0 success; 1 demo check failed; 2 usage error; 3 port does not exist, will "
    "not open or was lost; 4 answer to iap_down rejected; 5 image will not open, is too large "
    "or could not be read; 6 full packet reply wrong; 7 short packet reply wrong; 8 end marker "
    "reply wrong.\n";

std::atomic<bool> g_interrupted{false};
void OnSignal(int) {
  g_interrupted = true;
}

struct PortOptions {
  std::string port;
  int baud = 115200;
  int dataBits = 8;
  int stopBits = 1;
  std::string parity = "none";
};

void AddPortOptions(CLI::App* app, PortOptions& o) {
  app->add_option("--port", o.port, "the serial device (a path; COMn on Windows)")->required();
  std::vector<int> bauds, dataBits, stopBits;
  std::vector<std::string> parities;
  for (const auto& r : serial::kBaudRates) bauds.push_back(r.baud);
  for (const auto& r : serial::kDataBits) dataBits.push_back(r.bits);
  for (const auto& r : serial::kStopBits) stopBits.push_back(r.bits);
  for (const auto& r : serial::kParities) parities.emplace_back(r.name);
  app->add_option("--baud", o.baud, "baud rate")
      ->check(CLI::IsMember(bauds))
      ->capture_default_str();
  app->add_option("--data-bits", o.dataBits, "data bits")
      ->check(CLI::IsMember(dataBits))
      ->capture_default_str();
  app->add_option("--stop-bits", o.stopBits, "stop bits")
      ->check(CLI::IsMember(stopBits))
      ->capture_default_str();
  app->add_option("--parity", o.parity, "parity")
      ->check(CLI::IsMember(parities))
      ->capture_default_str();
}

// Text of the program (code page 936) for this terminal: UTF-8, lines ended by LF.
std::string ForConsole(std::string_view gb) {
  std::string text = sys::GbToUtf8(gb);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

void Print(std::string_view gb) {
  const std::string text = ForConsole(gb);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

const char* OpenErrorText(int error) {
  switch (error) {
    case serial::kErrBusy:
      return "it is in use by another program";
    case serial::kErrNoDevice:
      return "no serial device answers there";
    case serial::kErrArg:
      return "no such port";
    default:
      return std::strerror(errno);
  }
}

// Opens and sets up the port as the window's open button does. 0 or kPortFailed.
int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  port = lib.PortByName(o.port);
  const int row =
      serial::IndexOf(serial::kParities, &serial::Parity::name, std::string_view(o.parity));
  const char parity = serial::kParities[row < 0 ? 0 : row].letter;
  const auto codes = serial::EncodeSettings({o.baud, o.dataBits, o.stopBits, parity});
  const int opened = port > 0 ? lib.SerialOpen(port) : serial::kErrArg;
  if (opened != 0) {
    std::fprintf(stderr, "tarvo-cli: cannot open the port %s: %s\n", o.port.c_str(),
                 OpenErrorText(opened));
    return kPortFailed;
  }
  if (serial::ConfigureOpenedPort(lib, port, codes->baudCode, codes->mode) < 0)
    std::fprintf(stderr, "tarvo-cli: warning: the port %s did not take the line settings\n",
                 o.port.c_str());
  return kSuccess;
}

// The progress line on standard error: only on a terminal, so that logs stay clean.
class ProgressLine {
 public:
  ProgressLine() : tty_(isatty(STDERR_FILENO) == 1) {}

  void Update(const boot::Progress& p) {
    const int position = p.position;
    sent_ = p.acknowledged;
    total_ = p.total;
    if (!tty_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const int percent = total_ ? static_cast<int>(100 * sent_ / total_) : 100;
    char bar[31];
    std::memset(bar, ' ', 30);
    std::memset(bar, '#', static_cast<std::size_t>(percent * 30 / 100));
    bar[30] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld bytes  %.1f KiB/s ", bar, percent,
                 static_cast<long long>(sent_), static_cast<long long>(total_),
                 seconds > 0 ? sent_ / 1024.0 / seconds : 0.0);
    if (position == 0) std::fprintf(stderr, "\n");
  }
  // Clears the bar, so that a log line printed next stands on a line of its own.
  void Clear() {
    if (tty_ && sent_ > 0 && sent_ < total_) std::fprintf(stderr, "\r\033[K");
  }
  void Finish() {
    if (tty_ && sent_ < total_) std::fprintf(stderr, "\n");
  }

 private:
  std::int64_t total_ = 0;
  std::int64_t sent_ = 0;
  bool tty_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int StatusOf(boot::Outcome outcome) {
  switch (outcome) {
    case boot::Outcome::Success:
      return kSuccess;
    case boot::Outcome::AnswerRejected:
      return kAnswerRejected;
    case boot::Outcome::FileNotOpened:
    case boot::Outcome::FileTooLarge:
    case boot::Outcome::FileReadFailed:
      return kFileFailed;
    case boot::Outcome::FullPacketFailed:
      return kFullPacketReply;
    case boot::Outcome::ShortPacketFailed:
      return kShortPacketReply;
    case boot::Outcome::EndMarkerFailed:
      return kEndMarkerReply;
  }
  return kCheckFailed;
}

// Runs the download exactly as the window does; the log goes to standard output.
int Download(serial::SerialLibrary& lib, int port, const std::string& image) {
  boot::PlainDownloadHost host;
  ProgressLine progress;
  host.onShow = [&](std::string_view text) {
    progress.Clear();
    Print(text);
  };
  host.onProgress = [&](const boot::Progress& p) { progress.Update(p); };
  serial::PortLink link(lib, port);
  boot::DownloadJob job{link, image};
  const boot::Outcome outcome = boot::RunDownload(job, host);
  progress.Finish();
  return StatusOf(outcome);
}

// The image must open and fit before anything goes to the port.
int CheckImage(const std::string& path) {
  sys::File file;
  if (int e = file.OpenRead(path)) {
    std::fprintf(stderr, "tarvo-cli: cannot open the image %s: %s\n", path.c_str(),
                 e == EBUSY ? "another program holds it" : std::strerror(e));
    return kFileFailed;
  }
  std::int64_t size = 0;
  if (int e = file.Size(size)) {
    std::fprintf(stderr, "tarvo-cli: cannot read the image %s: %s\n", path.c_str(),
                 std::strerror(e));
    return kFileFailed;
  }
  if (boot::AdmitImageSize(size) == boot::Admission::TooLarge) {
    std::fprintf(stderr, "tarvo-cli: the image %s is too large (2 GiB or more)\n", path.c_str());
    return kFileFailed;
  }
  return kSuccess;
}

int Flash(const PortOptions& o, const std::string& image) {
  if (int status = CheckImage(image)) return status;
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  const int status = Download(lib, port, image);
  serial::CloseUnlessLost(lib, port);
  return status;
}

int SendOne(const PortOptions& o, const boot::Command& command) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  serial::PortLink link(lib, port);
  Print(boot::SendCommand(link, command));
  serial::CloseUnlessLost(lib, port);
  return kSuccess;
}

int Monitor(const PortOptions& o, const std::string& capture) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::string received, chunk;
  sys::GbStreamDecoder decoder;
  serial::PortLink link(lib, port);
  int status = kSuccess;
  while (!g_interrupted) {
    const term::PollStep step = term::PollOnce(link, chunk, received);
    if (step.lost) {
      std::fprintf(stderr, "tarvo-cli: the port %s was lost\n", o.port.c_str());
      status = kPortFailed;
      break;
    }
    if (!chunk.empty()) {
      const std::string text =
          decoder.Feed(std::string_view(received).substr(received.size() - step.appended));
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    } else {
      sys::SystemSleep(10);
    }
  }
  serial::CloseUnlessLost(lib, port);
  if (!capture.empty()) {
    if (received.empty()) {
      std::fprintf(stderr, "tarvo-cli: nothing was received; no capture written\n");
    } else if (auto r = term::SaveCapture(capture, received, term::CaptureTrailerNow()); r.error) {
      std::fprintf(stderr, "tarvo-cli: cannot write the capture %s: %s\n", capture.c_str(),
                   std::strerror(r.error));
      return kFileFailed;
    }
  }
  return status;
}

int List() {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  for (int n : serial::ListOpenablePorts(lib)) {
    const std::string description = lib.PortDescription(n);
    std::printf("%s%s%s\n", lib.PortName(n).c_str(), description.empty() ? "" : "\t",
                description.c_str());
  }
  return kSuccess;
}

#ifndef _WIN32
int Demo() {
  tools::BoardOptions options;
  options.appLineIntervalMs = 0;
  tools::VirtualBoard board(options);
  board.Start();
  std::string image(20000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 131) >> 3);
  const std::string path = "/tmp/tarvo-demo-image-" + std::to_string(getpid()) + ".bin";
  {
    sys::File out;
    if (out.CreateWrite(path) != 0 || out.WriteAll(image.data(), image.size()) != 0) {
      std::fprintf(stderr, "tarvo-cli: cannot write the sample image %s\n", path.c_str());
      return kFileFailed;
    }
  }
  std::printf("A virtual board is on %s; downloading a sample image of %zu bytes to it.\n",
              board.path().c_str(), image.size());
  PortOptions o;
  o.port = board.path();
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  int status = OpenPort(lib, o, port);
  if (status == kSuccess) {
    status = Download(lib, port, path);
    // What the new application prints, as the terminal would show it.
    std::string said;
    char buffer[term::kReadChunk];
    for (int i = 0; i < 30 && said.find('\n') == std::string::npos; ++i) {
      sys::SystemSleep(10);
      const int n = lib.SerialRead(port, buffer, sizeof buffer);
      if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
    }
    if (!said.empty()) std::printf("The board says: %s", ForConsole(said).c_str());
    lib.SerialClose(port);
  }
  std::remove(path.c_str());
  const std::string got = board.lastImage();
  const bool same = status == kSuccess && got == image;
  std::printf("Sent %zu bytes, crc32 %08x; the board holds %zu bytes, crc32 %08x: %s\n",
              image.size(), tools::Crc32(image), got.size(), tools::Crc32(got),
              same ? "identical" : "DIFFERENT");
  return same ? kSuccess : (status ? status : kCheckFailed);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"tarvo-cli: flash a board's firmware over its serial bootloader, or watch its port"};
  cli.footer(kStatusHelp);
  cli.require_subcommand(1);

  auto* listCmd = cli.add_subcommand(
      "list", "list the serial ports that open, with what the system tells of them");
  std::vector<std::string> extraPorts;
  listCmd->add_option("--port", extraPorts,
                      "also try this device path (a pseudo-terminal, a link); may be repeated");

  PortOptions flash;
  std::string image;
  auto* flashCmd = cli.add_subcommand("flash", "download an image through the bootloader");
  AddPortOptions(flashCmd, flash);
  flashCmd->add_option("FILE", image, "the firmware image (raw bytes)")->required();

  struct OneCommand {
    const char* name;
    const char* help;
    const boot::Command* command;
  };
  const OneCommand singles[] = {
      {"jump-to-iap", "send iap: the application enters its bootloader", &boot::kJumpToIap},
      {"jump-to-app", "send iap_jump_app: the bootloader starts the application",
       &boot::kJumpToApp},
      {"set-flag", "send iap_set_flag: make the application permanent", &boot::kSetAppFlag},
      {"clear-flag", "send iap_clear_flag", &boot::kClearAppFlag},
  };
  PortOptions single;
  const boot::Command* chosen = nullptr;
  for (const auto& s : singles) {
    auto* sub = cli.add_subcommand(s.name, s.help);
    AddPortOptions(sub, single);
    sub->callback([&chosen, c = s.command] { chosen = c; });
  }

  PortOptions monitor;
  std::string capture;
  auto* monitorCmd = cli.add_subcommand("monitor", "print what arrives until interrupted");
  AddPortOptions(monitorCmd, monitor);
  monitorCmd->add_option("--capture", capture,
                         "on exit, save what arrived as the window's save does");

  auto* demoCmd = cli.add_subcommand(
      "demo", "download a sample image to a virtual board and check that it arrived unchanged");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    cli.exit(e);
    return kUsage;
  }
  if (*listCmd) {
    for (const auto& p : extraPorts) serial::AddUserPort(p);
    return List();
  }
  if (*flashCmd) return Flash(flash, image);
  if (chosen) return SendOne(single, *chosen);
  if (*monitorCmd) return Monitor(monitor, capture);
  if (*demoCmd) {
#ifndef _WIN32
    return Demo();
#else
    std::fprintf(stderr, "tarvo-cli: the demo needs pseudo-terminals\n");
    return kUsage;
#endif
  }
  return kUsage;
}
