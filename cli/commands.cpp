#include "cli/commands.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "cli/console.h"
#include "cli/gang.h"
#include "cli/line_setup.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/station.h"
#include "cli/status.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/codec.h"
#include "system/crc32.h"
#include "system/error_text.h"
#include "system/file_io.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

// How often a port that has just appeared is tried again while it refuses its open.
constexpr std::uint32_t kOpenRetryMs = 50;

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

// Says on standard error why an image was refused; nothing has touched the port.
void ReportRefusal(const std::string& path, const boot::ImageLoad& image) {
  const char* p = path.c_str();
  switch (image.refusal) {
    case boot::ImageRefusal::None:
      return;
    case boot::ImageRefusal::NotOpened:
      ErrPrintf("tarvo-cli: cannot read the image %s: %s\n", p,
                image.error == EBUSY ? "another program holds it for writing"
                                     : std::strerror(image.error));
      return;
    case boot::ImageRefusal::NotRegular:
      ErrPrintf(
          "tarvo-cli: the image %s is not a regular file (a directory, a pipe or a "
          "device); save it to a file first\n",
          p);
      return;
    case boot::ImageRefusal::Changed:
      ErrPrintf("tarvo-cli: the image %s changed while it was read; try again\n", p);
      return;
    case boot::ImageRefusal::TooLarge:
      ErrPrintf("tarvo-cli: the image %s is too large (2 GiB or more)\n", p);
      return;
    case boot::ImageRefusal::Elf:
      ErrPrintf(
          "tarvo-cli: the image %s is an ELF file; the bootloader takes a raw binary: "
          "convert it first (for example objcopy -O binary %s firmware.bin)\n",
          p, p);
      return;
    case boot::ImageRefusal::Malformed:
      ErrPrintf("tarvo-cli: the image %s has a bad record on line %d: %.*s\n", p, image.line,
                static_cast<int>(boot::EnglishText(image.fault).size()),
                boot::EnglishText(image.fault).data());
      return;
  }
}

// What a script and a person need to tell the endings apart, beyond the log's own line.
void ReportEnding(boot::Outcome outcome, const ProgressLine& progress, const std::string& port) {
  switch (outcome) {
    case boot::Outcome::NoAnswer:
      ErrPrintf(
          "tarvo-cli: nothing came back to iap_down. Check the line settings and the "
          "wiring, and whether the application on the board handles \"iap\" (a board "
          "already in its bootloader may need a reset first)\n");
      return;
    case boot::Outcome::PortLost:
      ErrPrintf("tarvo-cli: the port %s was lost during the download\n", port.c_str());
      return;
    case boot::Outcome::Interrupted:
      if (!progress.Started()) {
        ErrPrintf(
            "tarvo-cli: stopped by %s before any of the image was sent; the board may be "
            "waiting in its bootloader (flash again, or jump-to-app); the port is "
            "restored and closed\n",
            SignalName(StopSignal()));
        return;
      }
      ErrPrintf(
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

int RefuseOutputOnInput(const char* output, const std::string& path,
                        const std::vector<CommandInput>& inputs) {
  for (const CommandInput& input : inputs) {
    const bool same =
        input.path.empty() ? sys::IsStandardInput(path) : sys::SameFile(path, input.path);
    if (!same) continue;
    ErrPrintf("tarvo-cli: the %s %s is %s%s%s; nothing was started\n", output, path.c_str(),
              input.what.c_str(), input.path.empty() ? "" : " ", input.path.c_str());
    return kFileFailed;
  }
  return kSuccess;
}

int OpenPort(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  serial::AddUserPort(o.port);
  return OpenNamedPort(lib, o, port);
}

int OpenNamedPort(serial::SerialLibrary& lib, const PortOptions& o, int& port, int graceMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  int opened = 0;
  for (;;) {
    port = lib.PortByName(o.port);
    opened = port > 0 ? lib.SerialOpen(port) : serial::kErrArg;
    const bool passing = opened == serial::kErrDenied || opened == serial::kErrBusy ||
                         opened == serial::kErrNoDevice || opened == serial::kErrArg;
    if (opened == 0 || !passing || std::chrono::steady_clock::now() >= until) break;
    sys::SystemSleep(kOpenRetryMs);
  }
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
    ErrPrintf("tarvo-cli: cannot open the port %s: %s\n", o.port.c_str(), text.c_str());
    return kPortFailed;
  }
  return SetUpLine(lib, port, o);
}

int Download(serial::SerialLibrary& lib, int port, const boot::ImageLoad& image,
             const boot::PaceSettings& pace, BoardResult* result) {
  CliDownloadHost host;
  ProgressLine progress;
  host.onShow = [&](std::string_view text) {
    progress.Clear();
    Print(text);
  };
  host.onProgress = [&](const boot::Progress& p) { progress.Update(p); };
  serial::PortLink link(lib, port);
  boot::DownloadJob job{link, image, nullptr, pace};
  const auto start = std::chrono::steady_clock::now();
  const boot::Outcome outcome = boot::RunDownload(job, host);
  progress.Finish();
  if (result) {
    result->opened = true;
    result->outcome = outcome;
    result->acknowledged = progress.Acknowledged();
    result->status = StatusOf(outcome);
  }
  ReportEnding(outcome, progress, lib.PortName(port));
  if (outcome == boot::Outcome::Success) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // On standard error, beside the progress: standard output stays the window's log.
    ErrPrintf("Sent %zu bytes, CRC-32 %08x, in %.1f s (%.1f KiB/s)\n", image.bytes.size(),
              static_cast<unsigned>(sys::Crc32(image.bytes)), seconds,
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
    OutPrintf("%s%s%s%s\n", lib.PortName(p.number).c_str(), description.empty() ? "" : "\t",
              description.c_str(), busy.c_str());
  }
  return kSuccess;
}

int Flash(const FlashOptions& o, const std::string& path) {
  CatchStopSignals();
  if (o.ports.empty() && !o.watch) {
    ErrPrintf("tarvo-cli: flash needs --port (one or more) or --watch\n");
    return kUsage;
  }
  for (std::size_t i = 0; i < o.ports.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (o.ports[i] == o.ports[k]) {
        ErrPrintf("tarvo-cli: the port %s is named twice\n", o.ports[i].c_str());
        return kUsage;
      }
  if (o.pace != "ack" && (o.replyTimeoutMs != boot::kAckReplyTimeoutMs || o.minGapMs != 0))
    ErrPrintf(
        "tarvo-cli: warning: --reply-timeout and --min-gap apply to --pace ack "
        "only\n");
  if (o.expect.empty() && o.expectTimeoutS != kDefaultExpectTimeoutS)
    ErrPrintf("tarvo-cli: warning: --expect-timeout applies to --expect only\n");
  // The image is taken whole before the port is opened: a refused one touches nothing.
  if (!o.report.empty()) {
    std::vector<CommandInput> inputs = {{"the image", path}};
    for (const auto& port : o.ports) inputs.push_back({"the port", port});
    if (int status = RefuseOutputOnInput("report", o.report, inputs)) return status;
  }
  const boot::ImageLoad image = boot::LoadImage(path);
  if (!image.Admitted()) {
    ReportRefusal(path, image);
    return kFileFailed;
  }
  if (image.bytes.empty())
    ErrPrintf("tarvo-cli: warning: the image %s is empty; only the end marker is sent\n",
              path.c_str());
  if (image.sparse)
    ErrPrintf(
        "tarvo-cli: warning: the image spans %zu bytes for %llu bytes of data (addresses "
        "0x%08X to 0x%08llX); check the file\n",
        image.bytes.size(), static_cast<unsigned long long>(image.dataBytes),
        static_cast<unsigned>(image.address),
        static_cast<unsigned long long>(image.address + image.bytes.size() - 1));
  if (o.watch) return Station(o, path, image);
  // The report's file is made before any board is touched: a run whose results cannot be
  // kept is not started.
  sys::File report;
  if (!o.report.empty()) {
    if (const int error = report.CreateWrite(o.report)) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                std::strerror(error));
      return kFileFailed;
    }
  }
  std::vector<BoardResult> results;
  if (o.ports.size() == 1) {
    // One board: its log and progress as the window shows them.
    BoardResult& result = results.emplace_back();
    result.port = o.ports.front();
    result.total = static_cast<std::int64_t>(image.bytes.size());
    result.start = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    PortOptions line = o.line;
    line.port = o.ports.front();
    result.status = WithOpenPort(line, [&](serial::SerialLibrary& lib, int port) {
      result.serialNumber = lib.PortSerialNumber(port);
      const int status = Download(lib, port, image, PaceOf(o), &result);
      if (status != kSuccess) return status;
      const int confirmed = ConfirmBoard(
          lib, port, o, image, [] { return StopSignal() != 0; }, false, result);
      if (confirmed == kSuccess && !o.expect.empty())
        ErrPrintf("The application confirmed: %s\n", result.confirmation.c_str());
      return confirmed;
    });
    result.end = std::chrono::system_clock::now();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } else {
    results = FlashBoards(o, image);
    WriteErr(ResultTable(results));
  }
  const int status = GangStatus(results);
  if (report.IsOpen()) {
    const std::string json = ReportJson(results, path, image, o);
    if (const int error = report.WriteAll(json.data(), json.size())) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                std::strerror(error));
      // A report cut short, or empty, would pass for one that has nothing to say. A device
      // or a pipe given as the report is the user's own and stays.
      const bool regular = report.IsRegular();
      report.Close();
      if (regular) sys::RemoveFile(o.report);
      return status == kSuccess ? kFileFailed : status;
    }
    report.Close();
  }
  return status;
}

int SendOne(const PortOptions& o, const boot::Command& command) {
  return WithOpenPort(o, [&](serial::SerialLibrary& lib, int port) {
    serial::PortLink link(lib, port);
    Print(boot::SendCommand(link, command).logLine);
    return kSuccess;
  });
}

}  // namespace cli
