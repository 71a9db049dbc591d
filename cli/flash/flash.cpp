#include "cli/flash/flash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bootloader/plain_host.h"
#include "cli/common/command_inputs.h"
#include "cli/common/console.h"
#include "cli/common/port_open.h"
#include "cli/common/progress.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/flash/gang.h"
#include "cli/flash/outcome.h"
#include "cli/flash/report.h"
#include "cli/flash/station.h"
#include "serial/port.h"
#include "system/crc32.h"
#include "system/file_io.h"

namespace cli {
namespace {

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

// The name block 0 gives the image: its file's, or a converted one's with .bin for its
// extension, as it reaches the board.
std::string BlockZeroName(const std::string& path, const boot::ImageLoad& image) {
  std::filesystem::path name = std::filesystem::path(path).filename();
  if (!image.logNote.empty()) name.replace_extension(".bin");
  return name.string();
}

// The image file's modification time for block 0, in seconds since 1970; 0 when unknown.
std::int64_t ModificationTime(const std::string& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  if (error) return 0;
  const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

class CliDownloadHost : public boot::PlainDownloadHost {
 public:
  bool StopRequested() override { return StopSignal() != 0; }
};

}  // namespace

BoardResult FlashOne(serial::SerialLibrary& lib, const std::string& port, const FlashOptions& o,
                     const boot::ImageLoad& image,
                     const std::function<void(serial::SerialLibrary&, int)>& after) {
  CliDownloadHost host;
  ProgressLine progress;
  host.onShow = [&](std::string_view text) {
    progress.Clear();
    Print(text);
  };
  host.onProgress = [&](const boot::Progress& p) { progress.Update(p); };
  BoardResult result;
  BoardRun run{o, image, port, lib, host};
  run.named = false;
  run.downloaded = [&](serial::SerialLibrary& open, int number, const BoardResult& r) {
    progress.Finish();
    const std::string ending =
        r.transfer && r.outcome != boot::Outcome::PortLost &&
                r.outcome != boot::Outcome::Interrupted
            ? TransferEndingText(*r.transfer, r.transferDetail)
            : EndingText(r.outcome, open.PortName(number), progress.Started(),
                         static_cast<long long>(progress.Acknowledged()),
                         static_cast<long long>(progress.Total()));
    if (!ending.empty()) ErrPrintf("tarvo-cli: %s\n", ending.c_str());
    if (r.outcome == boot::Outcome::Success) {
      const double seconds = r.downloadSeconds;
      // On standard error, beside the progress: standard output stays the window's log.
      // XMODEM's padding is part of what the board holds.
      const std::string sent = SentImage(o, image.bytes);
      ErrPrintf("Sent %zu bytes, CRC-32 %s, in %.1f s (%.1f KiB/s)\n", sent.size(),
                sys::Crc32Text(sent).c_str(), seconds,
                seconds > 0 ? static_cast<double>(sent.size()) / 1024.0 / seconds : 0.0);
    }
    if (after) after(open, number);
  };
  RunBoard(run, result);
  if (result.status == kSuccess && !o.expect.empty())
    ErrPrintf("The application confirmed: %s\n", Shown(result.confirmation).c_str());
  return result;
}

int Flash(const FlashOptions& given, const std::string& path) {
  CatchStopSignals();
  FlashOptions o = given;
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
  const bool paced =
      o.pace != "fixed" || o.replyTimeoutMs != boot::kAckReplyTimeoutMs || o.minGapMs != 0;
  if (o.protocol != "iap" && paced)
    ErrPrintf(
        "tarvo-cli: warning: --pace, --reply-timeout and --min-gap apply to --protocol iap "
        "only\n");
  else if (o.pace != "ack" && (o.replyTimeoutMs != boot::kAckReplyTimeoutMs || o.minGapMs != 0))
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
  o.imageName = BlockZeroName(path, image);
  o.imageMtime = ModificationTime(path);
  if (o.watch) return Station(o, path, image);
  // The report's file is made before any board is touched: a run whose results cannot be
  // kept is not started.
  sys::File report;
  if (!o.report.empty()) {
    if (const int error = report.CreateWrite(o.report)) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                sys::FileErrorText(error, report.refusedLink()).c_str());
      return kFileFailed;
    }
  }
  std::vector<BoardResult> results;
  if (o.ports.size() == 1) {
    // One board: its log and progress as the window shows them.
    NamePort(o.ports.front());
    results.push_back(FlashOne(PortLibrary(), o.ports.front(), o, image));
  } else {
    results = FlashBoards(o, image);
    WriteErr(ResultTable(results));
  }
  const int status = GangStatus(results);
  if (report.IsOpen()) {
    const std::string json = ReportJson(results, path, image, o);
    if (const int error = report.WriteAll(json.data(), json.size())) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                sys::FileErrorText(error, report.refusedLink()).c_str());
      // A report cut short, or empty, would pass for one that has nothing to say. A device
      // or a pipe given as the report is the user's own and stays.
      const bool regular = report.IsRegular();
      report.Close();
      if (regular) sys::RemoveFile(o.report);
      // A stop that ended the wait for a stream's room ends the run as any stop does.
      if (error == EINTR && StopSignal() != 0) return 128 + StopSignal();
      return status == kSuccess ? kFileFailed : status;
    }
    report.Close();
  }
  return status;
}

}  // namespace cli
