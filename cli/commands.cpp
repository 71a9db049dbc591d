#include "cli/commands.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "cli/console.h"
#include "cli/progress.h"
#include "cli/status.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/codec.h"
#include "system/file_io.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

std::atomic<bool> g_interrupted{false};
void OnSignal(int) {
  g_interrupted = true;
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

}  // namespace

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  port = lib.PortByName(o.port);
  const auto codes = serial::EncodeSettings(LineSettingsOf(o));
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

namespace {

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

}  // namespace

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

int List(const std::vector<std::string>& extraPorts) {
  for (const auto& p : extraPorts) serial::AddUserPort(p);
  serial::SerialLibrary& lib = serial::SystemLibrary();
  for (int n : serial::ListOpenablePorts(lib)) {
    const std::string description = lib.PortDescription(n);
    std::printf("%s%s%s\n", lib.PortName(n).c_str(), description.empty() ? "" : "\t",
                description.c_str());
  }
  return kSuccess;
}

int Flash(const PortOptions& o, const std::string& image) {
  if (int status = CheckImage(image)) return status;
  return WithOpenPort(
      o, [&](serial::SerialLibrary& lib, int port) { return Download(lib, port, image); });
}

int SendOne(const PortOptions& o, const boot::Command& command) {
  return WithOpenPort(o, [&](serial::SerialLibrary& lib, int port) {
    serial::PortLink link(lib, port);
    Print(boot::SendCommand(link, command));
    return kSuccess;
  });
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
    } else if (auto r = term::SaveCapture(capture, received, term::CaptureTrailerNow()); r.error) {
      std::fprintf(stderr, "tarvo-cli: cannot write the capture %s: %s\n", capture.c_str(),
                   std::strerror(r.error));
      return kFileFailed;
    }
  }
  return status;
}

}  // namespace cli
