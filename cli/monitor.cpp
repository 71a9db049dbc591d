#include "cli/monitor.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/line_setup.h"
#include "cli/monitor_input.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/file_io.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

// The capture is written at least this often while it grows, so that it can be followed,
// and held back no further than this many bytes.
constexpr std::uint32_t kCaptureFlushMs = 1000;
constexpr std::size_t kCaptureBufferBytes = 64 * 1024;
// A hex line not yet full is shown once the line has been quiet this long.
constexpr std::uint32_t kHexQuietMs = 100;
// How long one turn waits for the port or the keys when nothing came.
constexpr int kIdleWaitMs = 10;
// How often a lost port is tried again.
constexpr std::uint32_t kReopenEveryMs = 250;

std::string StampNow() {
  std::tm local{};
  int ms = 0;
  if (!sys::LocalTimeNow(local, ms)) return "[--:--:--.---] ";
  return LineStamp(local, ms);
}

// The capture file: made before the port is opened, written as the bytes come, and ended
// with the window's trailer.
class Capture {
 public:
  Capture(std::string path, bool stamped) : path_(std::move(path)), stamped_(stamped) {}

  bool wanted() const { return !path_.empty(); }

  // Returns kSuccess, or the status after saying why the file cannot be used.
  int Open(bool append, bool overwrite) {
    if (!wanted()) return kSuccess;
    // A file made here goes again when nothing came to it; one that was there stays.
    int e = file_.OpenWrite(path_, sys::WriteMode::New);
    made_ = e == 0;
    if (e == EEXIST && (append || overwrite)) {
      mode_ = append ? sys::WriteMode::Append : sys::WriteMode::Keep;
      e = file_.OpenWrite(path_, mode_);
    }
    if (e == EEXIST) {
      std::fprintf(stderr,
                   "tarvo-cli: the capture %s already exists; give --append to add to it or "
                   "--overwrite to replace it\n",
                   path_.c_str());
      return kFileFailed;
    }
    if (e) {
      std::fprintf(stderr, "tarvo-cli: cannot create the capture %s: %s\n", path_.c_str(),
                   std::strerror(e));
      return kFileFailed;
    }
    lastFlush_ = lastLook_ = sys::SystemTickCount();
    return kSuccess;
  }

  void Add(std::string_view bytes, std::string_view stamp) {
    if (!file_.IsOpen() || bytes.empty()) return;
    received_ = true;
    if (stamped_) {
      stamper_.Feed(bytes, stamp, buffer_);
    } else {
      buffer_.append(bytes);
    }
  }

  // Writes what is held when it is due; false (after saying why) when the file failed.
  bool Tick(bool force = false) {
    if (!file_.IsOpen()) return true;
    const std::uint32_t now = sys::SystemTickCount();
    if (sys::TicksSince(lastLook_, now) >= kCaptureFlushMs) {
      lastLook_ = now;
      if (!StillThere()) return false;
    }
    if (buffer_.empty()) return true;
    if (!force && buffer_.size() < kCaptureBufferBytes &&
        sys::TicksSince(lastFlush_, now) < kCaptureFlushMs)
      return true;
    lastFlush_ = now;
    // An existing file given up with --overwrite is replaced only once there is something
    // to replace it with.
    int e = 0;
    if (mode_ == sys::WriteMode::Keep && !truncated_) {
      e = file_.Truncate();
      truncated_ = true;
    }
    if (!e) e = file_.WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    if (e) Fail(e);
    return e == 0;
  }

  // Ends the file with the trailer; a file that nothing came to is left as it was, and one
  // made by this run is removed. False (after saying why) when the file failed.
  bool Finish() {
    if (!file_.IsOpen()) return !failed_;
    if (!received_) {
      file_.Close();
      if (made_) sys::RemoveFile(path_);
      std::fprintf(stderr, "tarvo-cli: nothing was received; no capture written\n");
      return true;
    }
    if (!Tick(true)) return false;
    const std::string trailer = term::CaptureTrailerNow();
    if (int e = file_.WriteAll(trailer.data(), trailer.size())) {
      Fail(e);
      return false;
    }
    file_.Close();
    return true;
  }

  // The port never opened: a file made for it is taken away again.
  void Abandon() {
    if (!file_.IsOpen()) return;
    file_.Close();
    if (made_) sys::RemoveFile(path_);
  }

 private:
  // A capture removed, renamed away or whose folder went would be written on into nothing:
  // the user is told, and the capture goes on in a new file at its path. False (after saying
  // why) when no file can be made there.
  bool StillThere() {
    if (file_.IsAt(path_)) return true;
    std::fprintf(stderr, "tarvo-cli: %sthe capture %s is gone; carrying on in a new file there\n",
                 StampNow().c_str(), path_.c_str());
    file_.Close();
    int e = file_.OpenWrite(path_, sys::WriteMode::New);
    if (e == EEXIST) e = file_.OpenWrite(path_, sys::WriteMode::Append);
    if (e) {
      Fail(e);
      return false;
    }
    made_ = true;
    mode_ = sys::WriteMode::New;  // nothing of the user's stands there to be kept or replaced
    return true;
  }

  void Fail(int e) {
    std::fprintf(stderr, "tarvo-cli: cannot write the capture %s: %s; the monitor ends\n",
                 path_.c_str(), std::strerror(e));
    file_.Close();
    failed_ = true;
  }

  std::string path_;
  bool stamped_;
  sys::WriteMode mode_ = sys::WriteMode::New;
  sys::File file_;
  std::string buffer_;
  LineStamper stamper_;
  std::uint32_t lastFlush_ = 0;
  std::uint32_t lastLook_ = 0;  // when the file was last looked for at its path
  bool made_ = false, received_ = false, truncated_ = false, failed_ = false;
};

// Why a run ended, beyond the signals.
enum class End { Running, Asked, Lost, OutputClosed, CaptureFailed };

class MonitorRun {
 public:
  MonitorRun(const MonitorOptions& o, serial::SerialLibrary& lib, int port, Capture& capture)
      : o_(o),
        lib_(lib),
        port_(port),
        capture_(capture),
        view_(o.view),
        output_(o.view.encoding == Encoding::Raw && !o.view.hex),
        keys_(o.keys),
        stamped_(o.view.timestamps || o.captureTimestamps),
        sendSlice_(std::max<std::size_t>(1, static_cast<std::size_t>(o.port.baud) / 10 / 20)) {}

  End Run() {
    if (input_.kind() == StandardInput::Kind::Terminal)
      std::fprintf(stderr, "tarvo-cli: monitoring %s; Ctrl+] then q ends%s\n", o_.port.port.c_str(),
                   o_.keys.passCtrlC ? " (Ctrl+C goes to the board)" : ", as does Ctrl+C");
    serial::PortLink link(lib_, port_);
    std::string chunk, received;
    std::uint32_t lastData = sys::SystemTickCount();
    while (end_ == End::Running && StopSignal() == 0) {
      const term::PollStep step = term::PollOnce(link, chunk, received);
      if (step.lost) {
        if (!Lost()) break;
        continue;
      }
      if (!chunk.empty()) {
        const std::string stamp = stamped_ ? StampNow() : std::string();
        // The capture is byte-exact, zero bytes and all: it takes the chunk as it came.
        // `received` (the window's text) is let go at once, so that memory does not grow
        // with the hours.
        capture_.Add(chunk, stamp);
        received.clear();
        Out(view_.Feed(chunk, stamp));
        lastData = sys::SystemTickCount();
      } else if (sys::TicksSince(lastData, sys::SystemTickCount()) >= kHexQuietMs) {
        Out(view_.Flush());
      }
      if (!capture_.Tick()) end_ = End::CaptureFailed;
      Keys(link, chunk.empty() ? kIdleWaitMs : 0);
    }
    Out(view_.Flush());
    return end_;
  }

 private:
  void Out(std::string_view text) {
    if (end_ == End::Running && !output_.Write(text)) end_ = End::OutputClosed;
  }

  void Keys(serial::PortLink& link, int waitMs) {
    // What waits to go out is sent a slice per turn: a write returns only once its bytes
    // are on the wire, and meanwhile nothing is read, so a long paste or a piped file at a
    // slow rate must not keep the receive side waiting long enough for the line to overrun.
    if (outgoing_.empty()) {
      const bool fromTerminal = input_.kind() == StandardInput::Kind::Terminal;
      const std::string typed = input_.Read(waitMs);
      if (typed.empty()) return;
      if (fromTerminal) {
        const KeyMap::Result r = keys_.Feed(typed);
        outgoing_ = r.toPort;
        Out(r.echo);
        if (r.end) end_ = End::Asked;
      } else {
        outgoing_ = typed;  // a script's bytes go as they are
      }
    }
    if (outgoing_.empty() || end_ != End::Running) return;
    const std::size_t n = std::min(outgoing_.size(), sendSlice_);
    if (link.Write(std::string_view(outgoing_).substr(0, n)) < 0 && link.Lost()) {
      outgoing_.clear();
      Lost();
      return;
    }
    outgoing_.erase(0, n);
  }

  // The port went away. False when the run ends with it; true once it is back.
  bool Lost() {
    Out(view_.Flush());
    view_.Break();
    const char* name = o_.port.port.c_str();
    if (!o_.reconnect) {
      std::fprintf(stderr, "tarvo-cli: the port %s was lost\n", name);
      end_ = End::Lost;
      return false;
    }
    std::fprintf(stderr, "tarvo-cli: the port %s was lost; waiting for it to come back\n", name);
    std::uint32_t lastTry = sys::SystemTickCount();
    while (end_ == End::Running && StopSignal() == 0) {
      if (!capture_.Tick()) {
        end_ = End::CaptureFailed;
        break;
      }
      // Keys still end the run; nothing else typed meanwhile has anywhere to go.
      if (input_.kind() == StandardInput::Kind::Terminal) {
        if (keys_.Feed(input_.Read(kIdleWaitMs)).end) end_ = End::Asked;
      } else {
        sys::SystemSleep(kIdleWaitMs);
      }
      if (sys::TicksSince(lastTry, sys::SystemTickCount()) < kReopenEveryMs) continue;
      lastTry = sys::SystemTickCount();
      // The layer let the lost device go when it found it lost, so the system may give it
      // its old name when it comes back, and this open finds it free.
      if (lib_.SerialOpen(port_) != 0) continue;
      if (SetUpLine(lib_, port_, o_.port) != kSuccess) {
        end_ = End::Lost;
        return false;
      }
      std::fprintf(stderr, "tarvo-cli: the port %s is back\n", name);
      return true;
    }
    return false;
  }

  const MonitorOptions& o_;
  serial::SerialLibrary& lib_;
  int port_;
  Capture& capture_;
  MonitorView view_;
  StreamOutput output_;  // the board's line ends as they came, none doubled
  KeyMap keys_;
  const bool stamped_;           // the local time is taken only when a stamp shows it
  const std::size_t sendSlice_;  // what the line carries in about 50 ms
  std::string outgoing_;
  StandardInput input_;
  End end_ = End::Running;
};

}  // namespace

void AddMonitorOptions(CLI::App* app, MonitorOptions& o) {
  AddPortOptions(app, o.port);
  auto* capture = app->add_option(
      "--capture", o.capture,
      "write what arrives to this file as it comes, ended by the window's time-stamp trailer; "
      "an existing file is refused unless --append or --overwrite is given");
  auto* append = app->add_flag("--append", o.append, "add to an existing capture")->needs(capture);
  app->add_flag("--overwrite", o.overwrite, "replace an existing capture")
      ->needs(capture)
      ->excludes(append);
  app->add_flag("--capture-timestamps", o.captureTimestamps,
                "also start each line of the capture with the local time")
      ->needs(capture);
  app->add_option_function<std::string>(
         "--encoding",
         [&o](const std::string& v) {
           o.view.encoding = v == "utf-8" ? Encoding::Utf8
                             : v == "raw" ? Encoding::Raw
                                          : Encoding::Gbk;
         },
         "how the board's text is read: gbk (code page 936, as the window), utf-8, or raw (the "
         "bytes unchanged, control characters included)")
      ->check(CLI::IsMember({"gbk", "utf-8", "raw"}))
      ->default_str("gbk");
  app->add_flag("--hex", o.view.hex, "show offsets, bytes in hex and their printable text");
  app->add_flag("--timestamps", o.view.timestamps,
                "start each line shown with the local time, to the millisecond");
  app->add_flag("--local-echo", o.keys.echo, "show the keys typed");
  app->add_option_function<std::string>(
         "--map",
         [&o](const std::string& v) {
           o.keys.enter = v == "lf" ? LineEnd::Lf : v == "cr" ? LineEnd::Cr : LineEnd::CrLf;
         },
         "what Enter sends")
      ->check(CLI::IsMember({"crlf", "lf", "cr"}))
      ->default_str("crlf");
  app->add_flag("--pass-ctrl-c", o.keys.passCtrlC,
                "send Ctrl+C to the board; Ctrl+] then q still ends the monitor");
  app->add_flag("--reconnect", o.reconnect,
                "when the port is lost, wait for it to come back and go on");
}

int Monitor(MonitorOptions o) {
  o.keys.toGb = o.view.encoding == Encoding::Gbk;
  CatchStopSignals();
  CatchPipeAsStop();
  // The capture is settled before the port is touched: a file that cannot be had costs
  // nothing on the line.
  if (!o.capture.empty()) {
    if (int status = RefuseOutputOnInput("capture", o.capture,
                                         {{"the port", o.port.port}, {"the standard input", ""}}))
      return status;
  }
  Capture capture(o.capture, o.captureTimestamps);
  if (int status = capture.Open(o.append, o.overwrite)) return status;
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
  if (int status = OpenPort(lib, o.port, port)) {
    capture.Abandon();
    return status;
  }
  End end;
  {
    MonitorRun run(o, lib, port, capture);
    end = run.Run();
  }  // the terminal is given back before anything more is said
  serial::CloseUnlessLost(lib, port);
  const bool saved = capture.Finish();
  if (end == End::CaptureFailed || !saved) return kFileFailed;
  if (end == End::Lost) return kPortFailed;
  return kSuccess;
}

}  // namespace cli
