#include "cli/commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/codec.h"
#include "system/crc32.h"
#include "system/error_text.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

std::string OpenErrorText(int error) {
  switch (error) {
    case serial::kErrBusy:
      return "it is in use by another program";
    case serial::kErrNoDevice:
      return "no serial device answers there";
    case serial::kErrArg:
      return "no such port";
    case serial::kErrDenied:
      return "permission denied";
    default:
      return sys::LastErrorText();
  }
}

int StatusOf(boot::Outcome outcome) {
  switch (outcome) {
    case boot::Outcome::Success:
      return kSuccess;
    case boot::Outcome::AnswerRejected:
      return kAnswerRejected;
    case boot::Outcome::NoAnswer:
      return kNoAnswer;
    case boot::Outcome::FileNotOpened:
    case boot::Outcome::FileTooLarge:
    case boot::Outcome::ImageRefused:
      return kFileFailed;
    case boot::Outcome::FullPacketFailed:
      return kFullPacketReply;
    case boot::Outcome::ShortPacketFailed:
      return kShortPacketReply;
    case boot::Outcome::EndMarkerFailed:
      return kEndMarkerReply;
    case boot::Outcome::PortLost:
      return kPortFailed;
    case boot::Outcome::Interrupted:
      return 128 + StopSignal();
  }
  return kCheckFailed;
}

// Says on standard error why an image was refused; nothing has touched the port.
void ReportRefusal(const std::string& path, const boot::ImageLoad& image) {
  const char* p = path.c_str();
  switch (image.refusal) {
    case boot::ImageRefusal::None:
      return;
    case boot::ImageRefusal::NotOpened:
      std::fprintf(stderr, "tarvo-cli: cannot read the image %s: %s\n", p,
                   image.error == EBUSY ? "another program holds it for writing"
                                        : std::strerror(image.error));
      return;
    case boot::ImageRefusal::NotRegular:
      std::fprintf(stderr,
                   "tarvo-cli: the image %s is not a regular file (a directory, a pipe or a "
                   "device); save it to a file first\n",
                   p);
      return;
    case boot::ImageRefusal::Changed:
      std::fprintf(stderr, "tarvo-cli: the image %s changed while it was read; try again\n", p);
      return;
    case boot::ImageRefusal::TooLarge:
      std::fprintf(stderr, "tarvo-cli: the image %s is too large (2 GiB or more)\n", p);
      return;
    case boot::ImageRefusal::Elf:
      std::fprintf(stderr,
                   "tarvo-cli: the image %s is an ELF file; the bootloader takes a raw binary: "
                   "convert it first (for example objcopy -O binary %s firmware.bin)\n",
                   p, p);
      return;
    case boot::ImageRefusal::Malformed:
      std::fprintf(stderr, "tarvo-cli: the image %s has a bad record on line %d: %s\n", p,
                   image.line, ForConsole(image.reason).c_str());
      return;
  }
}

// What a script and a person need to tell the endings apart, beyond the log's own line.
void ReportEnding(boot::Outcome outcome, const ProgressLine& progress, const std::string& port) {
  switch (outcome) {
    case boot::Outcome::NoAnswer:
      std::fprintf(stderr,
                   "tarvo-cli: nothing came back to iap_down. Check the line settings and the "
                   "wiring, and whether the application on the board handles \"iap\" (a board "
                   "already in its bootloader may need a reset first)\n");
      return;
    case boot::Outcome::PortLost:
      std::fprintf(stderr, "tarvo-cli: the port %s was lost during the download\n", port.c_str());
      return;
    case boot::Outcome::Interrupted:
      std::fprintf(stderr,
                   "tarvo-cli: stopped by %s after %lld of %lld bytes were acknowledged; the "
                   "port is restored and closed\n",
                   SignalName(StopSignal()), static_cast<long long>(progress.Acknowledged()),
                   static_cast<long long>(progress.Total()));
      return;
    default:
      return;
  }
}

// Runs `use` on the system's port named by `o`, and closes it after unless it was lost.
template <class Use>
int WithOpenPort(const PortOptions& o, Use use) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  const int status = use(lib, port);
  serial::CloseUnlessLost(lib, port);
  return status;
}

class CliDownloadHost : public boot::PlainDownloadHost {
 public:
  bool StopRequested() override { return StopSignal() != 0; }
};

}  // namespace

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  port = lib.PortByName(o.port);
  const auto codes = serial::EncodeSettings(LineSettingsOf(o));
  const int opened = port > 0 ? lib.SerialOpen(port) : serial::kErrArg;
  if (opened != 0) {
    std::string text = OpenErrorText(opened);
    if (opened == serial::kErrBusy) {
      if (const int holder = lib.PortHolder(port); holder > 0) {
        text += " (process ";
        text += std::to_string(holder);
        text += ')';
      }
    }
    if (opened == serial::kErrDenied) {
      if (const std::string group = lib.PortGroup(port); !group.empty())
        text += "; join the group " + group + " (sudo usermod -aG " + group +
                " $USER) and log in again";
    }
    std::fprintf(stderr, "tarvo-cli: cannot open the port %s: %s\n", o.port.c_str(), text.c_str());
    return kPortFailed;
  }
  if (serial::ConfigureOpenedPort(lib, port, codes->baudCode, codes->mode) < 0)
    std::fprintf(stderr, "tarvo-cli: warning: the port %s did not take the line settings\n",
                 o.port.c_str());
  return kSuccess;
}

int Download(serial::SerialLibrary& lib, int port, const boot::ImageLoad& image) {
  CliDownloadHost host;
  ProgressLine progress;
  host.onShow = [&](std::string_view text) {
    progress.Clear();
    Print(text);
  };
  host.onProgress = [&](const boot::Progress& p) { progress.Update(p); };
  serial::PortLink link(lib, port);
  boot::DownloadJob job{link, image};
  const auto start = std::chrono::steady_clock::now();
  const boot::Outcome outcome = boot::RunDownload(job, host);
  progress.Finish();
  ReportEnding(outcome, progress, lib.PortName(port));
  if (outcome == boot::Outcome::Success) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On standard error, beside the progress: standard output stays the window's log.
    std::fprintf(stderr, "Sent %zu bytes, CRC-32 %08x, in %.1f s (%.1f KiB/s)\n",
                 image.bytes.size(), static_cast<unsigned>(sys::Crc32(image.bytes)), seconds,
                 seconds > 0 ? static_cast<double>(image.bytes.size()) / 1024.0 / seconds : 0.0);
  }
  return StatusOf(outcome);
}

int List(const std::vector<std::string>& extraPorts, bool all) {
  for (const auto& p : extraPorts) serial::AddUserPort(p);
  serial::SerialLibrary& lib = serial::SystemLibrary();
  std::vector<serial::ListedPort> ports;
  if (all) {
    ports = serial::ListPortsWithBusy(lib);
  } else {
    for (int n : serial::ListOpenablePorts(lib)) ports.push_back({n, false, 0});
  }
  for (const serial::ListedPort& p : ports) {
    const std::string description = lib.PortDescription(p.number);
    std::string busy;
    if (p.busy) {
      busy = "\tbusy";
      if (p.holder > 0) {
        busy += " (process ";
        busy += std::to_string(p.holder);
        busy += ')';
      }
    }
    std::printf("%s%s%s%s\n", lib.PortName(p.number).c_str(), description.empty() ? "" : "\t",
                description.c_str(), busy.c_str());
  }
  return kSuccess;
}

int Flash(const PortOptions& o, const std::string& path) {
  CatchStopSignals();
  // The image is taken whole before the port is opened: a refused one touches nothing.
  const boot::ImageLoad image = boot::LoadImage(path);
  if (!image.Admitted()) {
    ReportRefusal(path, image);
    return kFileFailed;
  }
  if (image.bytes.empty())
    std::fprintf(stderr, "tarvo-cli: warning: the image %s is empty; only the end marker is sent\n",
                 path.c_str());
  return WithOpenPort(
      o, [&](serial::SerialLibrary& lib, int port) { return Download(lib, port, image); });
}

int SendOne(const PortOptions& o, const boot::Command& command) {
  return WithOpenPort(o, [&](serial::SerialLibrary& lib, int port) {
    serial::PortLink link(lib, port);
    Print(boot::SendCommand(link, command).logLine);
    return kSuccess;
  });
}

int Monitor(const PortOptions& o, const std::string& capture) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o, port)) return status;
  CatchStopSignals();
  std::string received, chunk;
  sys::GbStreamDecoder decoder;
  serial::PortLink link(lib, port);
  int status = kSuccess;
  while (StopSignal() == 0) {
    const term::PollStep step = term::PollOnce(link, chunk, received);
    if (step.lost) {
      std::fprintf(stderr, "tarvo-cli: the port %s was lost\n", o.port.c_str());
      status = kPortFailed;
      break;
    }
    if (!chunk.empty()) {
      // The terminal shows line ends as they came, so the text is decoded but kept whole.
      WriteOut(decoder.Feed(std::string_view(received).substr(received.size() - step.appended)));
    } else {
      sys::SystemSleep(10);
    }
  }
  serial::CloseUnlessLost(lib, port);
  if (!capture.empty()) {
    if (received.empty()) {
      std::fprintf(stderr, "tarvo-cli: nothing was received; no capture written\n");
    } else if (auto r = term::SaveCaptureNow(capture, received); r.error) {
      std::fprintf(stderr, "tarvo-cli: cannot write the capture %s: %s\n", capture.c_str(),
                   std::strerror(r.error));
      return kFileFailed;
    }
  }
  return status;
}

}  // namespace cli
