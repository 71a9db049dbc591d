/*
 * Sends or receives files over one serial port and turns the result into an exit status, a line of
 * text and, if asked for, a JSON report. Both commands check their arguments, create the report
 * and then open the port, so a mistake found early leaves the port untouched. The transfer runs
 * inside the callback given to WithOpenPort and leaves its result in Run, from which the report is
 * filled afterwards. Run also supplies the hooks that show progress and stop the transfer once a
 * signal is recorded, which is why the signals are caught first.
 */
#include "cli/transfer/transfer_command.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/common/command_inputs.h"
#include "cli/common/console.h"
#include "cli/common/outgoing_file.h"
#include "cli/common/port_open.h"
#include "cli/common/progress.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/flash/report.h"
#include "system/crc32.h"
#include "system/file_io.h"
#include "system/path.h"
#include "transfer/received_files.h"

namespace cli {

namespace {

// The largest received file read back for the report's CRC-32: as large as a file to send.
constexpr std::int64_t kMaxSendBytes = (std::int64_t{1} << 31) - 1;

void AddProtocol(CLI::App* app, std::string& protocol, const std::vector<std::string>& names,
                 const char* help) {
  app->add_option("--protocol", protocol, help)->check(CLI::IsMember(names))->capture_default_str();
}

void AddCommon(CLI::App* app, TransferOptions& o) {
  AddPortOptions(app, o.line);
  app->add_option("--report", o.report,
                  "write the results as JSON to this file (port, protocol, outcome, status, "
                  "files with their bytes and CRC-32, start and end times)");
}

// One run on an open port: progress line, notes, the summary or the failure's line.
struct Run {
  Run(const TransferOptions& options, const char* what) : o(options), doing(what) {}
  const TransferOptions& o;
  const char* doing;  // "send" or "receive"
  ProgressLine progress;
  // Two clocks: the steady one measures the rate and ignores changes of the system's time, the
  // other gives the report its start and end. Both begin with the Run, so the time taken to open
  // the port counts too.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::chrono::system_clock::time_point end;
  xfer::Result result;
  // Empty until Ended fills it; if Ended did not run, the report gives the port as the user wrote
  // it.
  std::string portName;

  // The hooks keep a pointer to this Run, so it must stay alive and in place for as long as the
  // endpoint uses them.
  xfer::Hooks Hooks() {
    xfer::Hooks h;
    h.progress = [this](const xfer::Progress& p) {
      // The larger count serves as the total, so done cannot pass it: 1500 done of 1024 is shown
      // as 1500 of 1500, and the first field becomes 0 as at a normal end.
      const std::int64_t total = p.total > p.done ? p.total : p.done;
      progress.Update({p.done < total ? 1 : 0, p.done, total});
    };
    h.cancel = [] { return StopSignal() != 0; };
    h.note = [this](std::string_view text) {
      progress.Clear();
      // The length is passed along because a string_view need not end in a null character.
      ErrPrintf("tarvo-cli: %.*s\n", static_cast<int>(text.size()), text.data());
    };
    return h;
  }

  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

  // Called inside the port's callback, since the name is asked of the library by the port's
  // handle. Stores the end time and the name for the report, prints one closing line and returns
  // the exit status, which becomes the callback's result.
  int Ended(serial::SerialLibrary& lib, int port) {
    end = std::chrono::system_clock::now();
    portName = lib.PortName(port);
    progress.Finish();
    const int status = StatusOf(result);
    const double seconds = Seconds();
    if (result.status == xfer::Status::Success) {
      // The rate is in KiB: 10240 bytes in 2 s print as 5.0 KiB/s. A time of zero prints 0.0
      // instead of dividing by it.
      ErrPrintf("%s %lld bytes in %d file(s) by %s in %.1f s (%.1f KiB/s)\n",
                std::strcmp(doing, "send") == 0 ? "Sent" : "Received",
                static_cast<long long>(result.bytes), result.files, o.protocol.c_str(), seconds,
                seconds > 0 ? static_cast<double>(result.bytes) / 1024.0 / seconds : 0.0);
    } else if (result.status == xfer::Status::Cancelled) {
      ErrPrintf("tarvo-cli: the %s on %s was stopped by %s after %lld bytes; CAN CAN sent\n", doing,
                portName.c_str(), SignalName(StopSignal()), static_cast<long long>(result.bytes));
    } else {
      ErrPrintf("tarvo-cli: the %s on %s ended after %lld bytes: %s\n", doing, portName.c_str(),
                static_cast<long long>(result.bytes), Shown(result.detail).c_str());
    }
    return status;
  }
};

struct ReportFile {
  std::string path;
  std::string crc32;
  std::int64_t bytes = 0;
};

// Written as flash --report writes its own: created before the port is touched, filled at the
// end, removed when it cannot be written whole.
class Report {
 public:
  // Takes the inputs by value to add the port, so that the report is checked against it as well as
  // the files. Without --report nothing is opened, and the closed file_ later tells Write to do
  // nothing.
  int Open(const TransferOptions& o, std::vector<CommandInput> inputs) {
    if (o.report.empty()) return kSuccess;
    inputs.push_back({"the port", o.line.port});
    if (int status = RefuseOutputOnInput("report", o.report, inputs)) return status;
    if (const int error = file_.CreateWrite(o.report)) return Refused(o, error);
    return kSuccess;
  }
  // Returns the status the command ends with. A report that fails turns a success into
  // kFileFailed, but a transfer that had already failed keeps its own status.
  int Write(const TransferOptions& o, const Run& run, const std::vector<ReportFile>& files,
            int status) {
    if (!file_.IsOpen()) return status;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : files)
      list.push_back({{"path", f.path}, {"bytes", f.bytes}, {"crc32", f.crc32}});
    nlohmann::ordered_json j;
    j["port"] = run.portName.empty() ? o.line.port : run.portName;
    j["direction"] = run.doing;
    j["protocol"] = o.protocol;
    j["outcome"] = xfer::StatusName(run.result.status);
    j["status"] = status;
    j["detail"] = run.result.detail;
    j["bytes"] = run.result.bytes;
    j["files"] = std::move(list);
    j["start"] = IsoTime(run.start);
    j["end"] = IsoTime(run.end);
    j["seconds"] = std::chrono::duration<double>(run.end - run.start).count();
    // With the replace handler, bytes that are not valid UTF-8, possible in a path, become U+FFFD;
    // the default handler would throw here, after the transfer is done.
    const std::string json = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (const int error = file_.WriteAll(json.data(), json.size())) {
      // Asked while the file is still open. A half-written regular file is removed, but a device
      // or pipe named as the report stays where it is.
      const bool regular = file_.IsRegular();
      file_.Close();
      if (regular) sys::RemoveFile(o.report);
      Refused(o, error);
      return status == kSuccess ? kFileFailed : status;
    }
    file_.Close();
    return status;
  }

 private:
  int Refused(const TransferOptions& o, int error) {
    ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
              sys::FileErrorText(error, file_.refusedLink()).c_str());
    return kFileFailed;
  }
  sys::File file_;
};

}  // namespace

int StatusOf(const xfer::Result& r) {
  switch (r.status) {
    case xfer::Status::Success:
      return kSuccess;
    case xfer::Status::Cancelled:
      // 128 plus the signal's number, as shells report it: SIGINT, which is 2, gives 130. A cancel
      // with no signal recorded gives kInterrupted.
      return StopSignal() ? 128 + StopSignal() : kInterrupted;
    case xfer::Status::FarCancelled:
      return kFarCancelled;
    case xfer::Status::NoStart:
      return kTransferFailed;
    case xfer::Status::Retries:
    case xfer::Status::OutOfStep:
    case xfer::Status::PastSize:
      return kTransferFailed;
    case xfer::Status::PortLost:
      return kPortFailed;
    case xfer::Status::Refused:
    case xfer::Status::WriteFailed:
      return kFileFailed;
  }
  // The switch has no default, so a compiler can warn when a new status is left out; this line
  // serves a value outside the cases.
  return kTransferFailed;
}

void AddSendOptions(CLI::App* app, TransferOptions& o) {
  AddProtocol(app, o.protocol, {"xmodem", "xmodem-crc", "xmodem-1k", "ymodem"},
              "xmodem (checksum), xmodem-crc, xmodem-1k (1 KiB blocks) or ymodem (names, sizes "
              "and times; several files)");
  AddCommon(app, o);
  app->add_option("FILE", o.files, "the files to send (more than one only by ymodem)")->required();
}

void AddReceiveOptions(CLI::App* app, TransferOptions& o) {
  AddProtocol(app, o.protocol, {"xmodem", "ymodem"},
              "xmodem (any of its kinds: the checksum, CRC, 1 KiB blocks) or ymodem");
  AddCommon(app, o);
  auto* dir = app->add_option("--dir", o.dir,
                              "ymodem: the folder the files go to, each under the name it is "
                              "sent with, reduced to its last part (default: the current folder)");
  app->add_option("--output", o.output,
                  "the file to receive into: required for xmodem, which names no file; for "
                  "ymodem, a batch of one file")
      ->excludes(dir);
  app->add_flag("--overwrite", o.overwrite, "replace a file of the same name");
}

// Reads each file and takes its CRC-32 before the port is opened, so one that cannot be read ends
// the command with nothing sent, even if it is the last of several.
int SendFiles(const TransferOptions& o) {
  CatchStopSignals();
  xfer::Protocol protocol{};
  xfer::ProtocolByName(o.protocol, protocol);
  if (protocol != xfer::Protocol::Ymodem && o.files.size() != 1) {
    ErrPrintf("tarvo-cli: %s sends one file; ymodem sends several\n", o.protocol.c_str());
    return kUsage;
  }
  std::vector<xfer::OutgoingFile> files;
  std::vector<ReportFile> listed;
  std::vector<CommandInput> inputs;
  for (const std::string& path : o.files) {
    std::string why;
    std::optional<xfer::OutgoingFile> read = ReadOutgoingFile(path, why);
    if (!read) {
      ErrPrintf("tarvo-cli: cannot send %s: %s\n", path.c_str(), why.c_str());
      return kFileFailed;
    }
    xfer::OutgoingFile& f = *read;
    // Has to come before the move below, which takes the bytes away from f.
    listed.push_back({path, sys::Crc32Text(f.bytes), static_cast<std::int64_t>(f.bytes.size())});
    inputs.push_back({"the file", path});
    files.push_back(std::move(f));
  }
  Report report;
  if (int status = report.Open(o, inputs)) return status;
  Run run(o, "send");
  const int status = WithOpenPort(o.line, [&](serial::SerialLibrary& lib, int port) {
    xfer::Endpoint end{lib, port, {}, run.Hooks()};
    run.result = xfer::Send(end, protocol, files);
    return run.Ended(lib, port);
  });
  return report.Write(o, run, listed, status);
}

int ReceiveFiles(const TransferOptions& o) {
  CatchStopSignals();
  xfer::Protocol protocol{};
  xfer::ProtocolByName(o.protocol, protocol);
  if (protocol != xfer::Protocol::Ymodem && o.output.empty()) {
    ErrPrintf("tarvo-cli: xmodem names no file: give --output FILE\n");
    return kUsage;
  }
  // --output selects the single file; without it the files go to --dir, or to the current folder
  // when that is not given either.
  const std::string folder = o.output.empty() ? (o.dir.empty() ? "." : o.dir) : "";
  if (!folder.empty() && !sys::IsFolder(folder)) {
    ErrPrintf("tarvo-cli: --dir %s is no folder\n", folder.c_str());
    return kUsage;
  }
  std::unique_ptr<xfer::Sink> sink;
  // Views of the sink under its own type, of which one is set below. They are needed because
  // saved() is asked of the concrete class after the transfer; the unique_ptr keeps the ownership.
  xfer::FolderSink* inFolder = nullptr;
  xfer::FileSink* inFile = nullptr;
  if (folder.empty()) {
    sink = std::make_unique<xfer::FileSink>(o.output, o.overwrite);
    inFile = static_cast<xfer::FileSink*>(sink.get());
  } else {
    sink = std::make_unique<xfer::FolderSink>(folder, o.overwrite);
    inFolder = static_cast<xfer::FolderSink*>(sink.get());
  }
  Report report;
  if (int status = report.Open(o, {})) return status;
  Run run(o, "receive");
  const int status = WithOpenPort(o.line, [&](serial::SerialLibrary& lib, int port) {
    xfer::Endpoint end{lib, port, {}, run.Hooks()};
    run.result = xfer::Receive(end, protocol, *sink);
    return run.Ended(lib, port);
  });
  // Done whatever the status, so files saved before a batch failed are still printed and listed in
  // the report.
  std::vector<ReportFile> listed;
  std::vector<std::string> saved;
  if (inFolder) saved = inFolder->saved();
  if (inFile && inFile->saved()) saved.push_back(o.output);
  for (const std::string& path : saved) {
    std::string bytes;
    // Read back from the disk, so the size and CRC-32 describe the stored file and not the bytes
    // as they arrived.
    sys::ReadSnapshot(path, kMaxSendBytes, bytes);
    listed.push_back({path, sys::Crc32Text(bytes), static_cast<std::int64_t>(bytes.size())});
    OutPrintf("%s\n", Shown(xfer::ShownName(path)).c_str());
  }
  return report.Write(o, run, listed, status);
}

}  // namespace cli
