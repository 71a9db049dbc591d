#include "cli/monitor/monitor.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "cli/common/command_inputs.h"
#include "cli/common/console.h"
#include "cli/common/line_setup.h"
#include "cli/common/port_open.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/monitor/monitor_input.h"
#include "cli/monitor/monitor_keys.h"
#include "cli/monitor/monitor_transfer.h"
#include "serial/device_watcher.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/error_text.h"
#include "system/file_io.h"
#include "terminal/capture_writer.h"
#include "terminal/terminal.h"

namespace cli {
namespace {

// How often a lost port is tried again.
constexpr std::uint32_t kReopenEveryMs = 250;

// What is left of `periodMs` since `since`, for a wait that must end when a check is due.
int MsLeft(std::uint32_t since, std::uint32_t periodMs) {
  const std::uint32_t gone = sys::TicksSince(since, sys::SystemTickCount());
  return gone >= periodMs ? 0 : static_cast<int>(periodMs - gone);
}

// The sooner of two waits, where -1 is none.
int Sooner(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// What the capture's notes say to the user.
void TellCapture(const std::string& path, const term::CaptureEvent& e) {
  const char* p = path.c_str();
  switch (e.note) {
    case term::CaptureNote::Exists:
      ErrPrintf(
          "tarvo-cli: the capture %s already exists; give --append to add to it or "
          "--overwrite to replace it\n",
          p);
      return;
    case term::CaptureNote::Folder:
      ErrPrintf("tarvo-cli: the capture %s is a folder; name a file for it\n", p);
      return;
    case term::CaptureNote::NotCreated:
      ErrPrintf("tarvo-cli: cannot create the capture %s: %s\n", p,
                sys::FileErrorText(e.error, e.link).c_str());
      return;
    case term::CaptureNote::Gone:
      ErrPrintf("tarvo-cli: %sthe capture %s is gone; carrying on in a new file there\n",
                term::LineStampNow().c_str(), p);
      return;
    case term::CaptureNote::WriteFailed:
      ErrPrintf("tarvo-cli: cannot write the capture %s: %s; the monitor ends\n", p,
                sys::FileErrorText(e.error, e.link).c_str());
      return;
    case term::CaptureNote::NothingReceived:
      ErrPrintf("tarvo-cli: nothing was received; no capture written\n");
      return;
    case term::CaptureNote::Written:
      ErrPrintf("tarvo-cli: the capture %s holds %lld bytes\n", p, static_cast<long long>(e.bytes));
      return;
  }
}

// Why a run ended, beyond the signals.
enum class End { Running, Asked, Lost, OutputClosed, CaptureFailed };

const char* OnOff(bool on) {
  return on ? "on" : "off";
}

class MonitorRun : private TransferHost {
 public:
  MonitorRun(const MonitorOptions& o, serial::SerialLibrary& lib, int port,
             term::CaptureWriter& capture)
      : o_(o),
        lib_(lib),
        port_(port),
        capture_(capture),
        view_(o.view),
        output_(o.view.encoding == Encoding::Raw && !o.view.hex),
        keys_(o.keys),
        settings_(SettingsText(o.port)),
        sendSlice_(std::max<std::size_t>(1, static_cast<std::size_t>(o.port.baud) / 10 / 20)) {}

  End Run() {
    // Said once the port is set up and its old bytes dropped: from here on nothing sent by
    // the board is lost, which is what a script or a log needs to know.
    if (terminal())
      ErrPrintf("tarvo-cli: monitoring %s at %s; Ctrl+] ? for help, Ctrl+] q ends%s\n",
                o_.port.port.c_str(), settings_.c_str(),
                o_.keys.passCtrlC ? " (Ctrl+C goes to the board)" : ", as does Ctrl+C");
    else
      ErrPrintf("tarvo-cli: monitoring %s at %s\n", o_.port.port.c_str(), settings_.c_str());
    if (o_.dtr) SetLine(serial::SerialLibrary::ModemLine::Dtr, *o_.dtr);
    if (o_.rts) SetLine(serial::SerialLibrary::ModemLine::Rts, *o_.rts);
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
        const std::string stamp = stamped() ? term::LineStampNow() : std::string();
        // The capture is byte-exact, zero bytes and all: it takes the chunk as it came.
        // `received` (the window's text) is let go at once, so that memory does not grow
        // with the hours.
        capture_.Add(chunk, stamp);
        received.clear();
        receivedCount_ += chunk.size();
        Show(view_.Feed(chunk, stamp));
        lastData = sys::SystemTickCount();
      } else if (view_.HexLineBegun() && MsLeft(lastData, term::kHexQuietMs) == 0) {
        Show(view_.Flush());
      }
      if (!capture_.Tick()) end_ = End::CaptureFailed;
      TakeInput();
      Send(link);
      if (transfer_ && outgoing_.empty()) Transfer();
      // While bytes come or wait to go, the next turn follows at once; else the run sleeps
      // until the port, the keys or a signal wake it, or a check falls due.
      if (!chunk.empty() || !outgoing_.empty() || end_ != End::Running) continue;
      int timeout = capture_.MsUntilDue();
      if (view_.HexLineBegun()) timeout = Sooner(timeout, MsLeft(lastData, term::kHexQuietMs));
      lib_.SerialWaitInputOr(port_, WaitHandles(), Sooner(timeout, input_.LookEveryMs()));
    }
    Show(view_.Flush());
    return end_;
  }

 private:
  static std::string SettingsText(const PortOptions& port) {
    const serial::LineSettings s = LineSettingsOf(port);
    std::string text = std::to_string(s.baud) + ' ' + std::to_string(s.dataBits) + s.parity;
    text += port.stopBits;
    if (s.flow != serial::Flow::None)
      text += s.flow == serial::Flow::RtsCts ? " rtscts" : " xonxoff";
    return text;
  }

  bool terminal() const { return input_.kind() == StandardInput::Kind::Terminal; }
  // The local time is taken only when a stamp shows it.
  bool stamped() const { return view_.timestamps() || o_.captureTimestamps; }

  std::vector<std::intptr_t> WaitHandles() const {
    std::vector<std::intptr_t> handles = input_.Handles();
    if (StopSignalHandle() != -1) handles.push_back(StopSignalHandle());
    return handles;
  }

  void Out(std::string_view text) {
    if (text.empty() || end_ != End::Running) return;
    if (!output_.Write(text)) end_ = End::OutputClosed;
    lastShown_ = text.back();
  }

  // The board's text; a line the user's echo left open is ended first, so that the two are
  // never glued together.
  void Show(std::string_view text) {
    if (text.empty()) return;
    if (echoOpen_) EndLine();
    echoOpen_ = false;
    Out(text);
  }

  void EndLine() {
    if (lastShown_ == 0 || lastShown_ == '\n') return;
    Out(lastShown_ == '\r' ? "\n" : "\r\n");
  }

  // A line of the program's to the user's terminal, on a line of its own.
  void Say(const char* format, ...) TARVO_PRINTF(2, 3) {
    if (terminal()) {
      Show(view_.Flush());
      EndLine();
      view_.StartLine();
    }
    std::va_list args;
    va_start(args, format);
    ErrVPrintf(format, args);
    va_end(args);
  }

  void TakeInput() {
    // What waits to go out goes first; what is typed meanwhile waits in the terminal.
    if (!outgoing_.empty() || end_ != End::Running) return;
    const std::string typed = input_.Read(0);
    if (typed.empty()) return;
    if (!terminal()) {
      outgoing_ = typed;  // a script's bytes go as they are
      return;
    }
    const KeyMap::Result r = keys_.Feed(typed);
    outgoing_ = r.toPort;
    typedAhead_ = r.rest;
    if (!r.echo.empty()) {
      Out(r.echo);
      echoOpen_ = r.echo.back() != '\n';
    }
    for (const char key : r.commands) Command(key);
    if (r.end) end_ = End::Asked;
  }

  void Send(serial::PortLink& link) {
    // What waits to go out is sent a slice per turn: a write returns only once its bytes
    // are on the wire, and meanwhile nothing is read, so a long paste or a piped file at a
    // slow rate must not keep the receive side waiting long enough for the line to overrun.
    if (outgoing_.empty() || end_ != End::Running) return;
    const std::size_t n = std::min(outgoing_.size(), sendSlice_);
    if (link.Write(std::string_view(outgoing_).substr(0, n)) < 0 && link.Lost()) {
      outgoing_.clear();
      Lost();
      return;
    }
    sentCount_ += n;
    outgoing_.erase(0, n);
  }

  void Command(char key) {
    using Line = serial::SerialLibrary::ModemLine;
    const MonitorKey* row = FindMonitorKey(key);
    if (!row) return;
    switch (row->action) {
      case KeyAction::ListKeys:
        Say("tarvo-cli: the keys after Ctrl+]:\n%s", MonitorKeyLines().c_str());
        return;
      case KeyAction::HexView:
        Show(view_.SetHex(!view_.hex()));
        Say("tarvo-cli: hex view %s\n", OnOff(view_.hex()));
        return;
      case KeyAction::Timestamps:
        view_.SetTimestamps(!view_.timestamps());
        Say("tarvo-cli: time stamps %s\n", OnOff(view_.timestamps()));
        return;
      case KeyAction::Break:
        if (NoLines(lib_.SerialSendBreak(port_)) == serial::kOk) Say("tarvo-cli: break sent\n");
        return;
      case KeyAction::Dtr:
        if (SetLine(Line::Dtr, !dtr_)) Say("tarvo-cli: DTR %s\n", OnOff(dtr_));
        return;
      case KeyAction::Rts:
        if (SetLine(Line::Rts, !rts_)) Say("tarvo-cli: RTS %s\n", OnOff(rts_));
        return;
      case KeyAction::Mark:
        Mark("mark " + std::to_string(++marks_), false);
        return;
      case KeyAction::Settings:
        Say("tarvo-cli: %s at %s, DTR %s, RTS %s; %llu bytes received, %llu sent\n",
            o_.port.port.c_str(), settings_.c_str(), OnOff(dtr_), OnOff(rts_),
            static_cast<unsigned long long>(receivedCount_),
            static_cast<unsigned long long>(sentCount_));
        return;
      case KeyAction::SendYmodem:
        transfer_ = TransferKind::SendYmodem;
        return;
      case KeyAction::SendXmodem1k:
        transfer_ = TransferKind::SendXmodem1k;
        return;
      case KeyAction::ReceiveYmodem:
        transfer_ = TransferKind::ReceiveYmodem;
        return;
      case KeyAction::End:         // the key map ends the run itself
      case KeyAction::SendEscape:  // and sends the Ctrl+] on
      case KeyAction::Count:
        return;
    }
  }

  // A line with the time on the screen and in the capture: only a stamped one for the user's
  // marks, every one for the program's.
  void Mark(const std::string& text, bool everyCapture) {
    const std::string line = term::LineStampNow() + "---- " + text + " ----";
    Show(view_.Flush());
    EndLine();
    Out(line + "\r\n");
    view_.StartLine();
    if (everyCapture) {
      capture_.Note(line + "\r\n");
    } else {
      capture_.Mark(line + "\r\n");
    }
  }

  // The display pauses for a transfer: what the board sends meanwhile is the transfer's.
  void Transfer() {
    const TransferKind kind = *transfer_;
    transfer_.reset();
    Show(view_.Flush());
    EndLine();
    view_.StartLine();
    const std::string dir = o_.receiveDir.empty() ? "." : o_.receiveDir;
    const bool kept = RunTransfer(kind, {lib_, port_, dir, std::move(typedAhead_)}, *this);
    typedAhead_.clear();
    // A character begun before the transfer is not finished by what follows it.
    view_.Break();
    if (!kept) Lost();
  }

  std::string Keys(bool wait) override {
    if (wait) WaitForAny(WaitHandles(), Sooner(capture_.MsUntilDue(), input_.LookEveryMs()));
    if (!capture_.Tick()) end_ = End::CaptureFailed;
    return input_.Read(0);
  }
  bool KeepGoing() override { return end_ == End::Running && StopSignal() == 0 && terminal(); }
  void MarkLine(const std::string& text) override { Mark(text, true); }

  // Sets a modem line as asked and keeps its state; false when the device has none.
  bool SetLine(serial::SerialLibrary::ModemLine line, bool on) {
    if (NoLines(lib_.SerialSetModemLine(port_, line, on)) != serial::kOk) return false;
    (line == serial::SerialLibrary::ModemLine::Dtr ? dtr_ : rts_) = on;
    return true;
  }

  // A device without modem lines is said once; the run goes on. One found gone is told by
  // the loop's next turn, as a loss.
  int NoLines(int result) {
    if (result == serial::kErrNoModemLines && !linesWarned_) {
      linesWarned_ = true;
      Say("tarvo-cli: warning: the port %s has no modem lines; DTR, RTS and break do nothing "
          "there\n",
          o_.port.port.c_str());
    } else if (result < 0 && result != serial::kErrNoModemLines && result != serial::kErrLost) {
      Say("tarvo-cli: warning: the port %s refused: %s\n", o_.port.port.c_str(),
          sys::LastErrorText().c_str());
    }
    return result;
  }

  // The port went away. False when the run ends with it; true once it is back.
  bool Lost() {
    Show(view_.Flush());
    view_.Break();
    const char* name = o_.port.port.c_str();
    if (!o_.reconnect) {
      Say("tarvo-cli: %sthe port %s was lost\n", term::LineStampNow().c_str(), name);
      end_ = End::Lost;
      return false;
    }
    Say("tarvo-cli: %sthe port %s was lost; waiting for it to come back\n",
        term::LineStampNow().c_str(), name);
    std::uint32_t lastTry = sys::SystemTickCount();
    while (end_ == End::Running && StopSignal() == 0) {
      if (!capture_.Tick()) {
        end_ = End::CaptureFailed;
        break;
      }
      // Keys still end the run; nothing else typed meanwhile has anywhere to go.
      const std::string typed = input_.Read(0);
      if (terminal() && keys_.Feed(typed).end) end_ = End::Asked;
      if (MsLeft(lastTry, kReopenEveryMs) > 0) {
        const int timeout = Sooner(capture_.MsUntilDue(), MsLeft(lastTry, kReopenEveryMs));
        WaitForAny(WaitHandles(), Sooner(timeout, input_.LookEveryMs()));
        continue;
      }
      lastTry = sys::SystemTickCount();
      // The layer let the lost device go when it found it lost, so the system may give it
      // its old name when it comes back, and this open finds it free.
      if (lib_.SerialOpen(port_) != 0) continue;
      if (SetUpLine(lib_, port_, o_.port) != kSuccess) {
        end_ = End::Lost;
        return false;
      }
      // The open dropped the modem lines; those the user raised are raised again.
      if (dtr_) SetLine(serial::SerialLibrary::ModemLine::Dtr, true);
      if (rts_) SetLine(serial::SerialLibrary::ModemLine::Rts, true);
      Say("tarvo-cli: %sthe port %s is back\n", term::LineStampNow().c_str(), name);
      return true;
    }
    return false;
  }

  const MonitorOptions& o_;
  serial::SerialLibrary& lib_;
  int port_;
  term::CaptureWriter& capture_;
  MonitorView view_;
  StreamOutput output_;  // the board's line ends as they came, none doubled
  KeyMap keys_;
  const std::string settings_;   // "115200 8N1"
  const std::size_t sendSlice_;  // what the line carries in about 50 ms
  std::string outgoing_;
  std::optional<TransferKind> transfer_;  // asked for; begins once what was typed has gone
  std::string typedAhead_;                // the keys after the transfer's, for its prompt
  StandardInput input_;
  End end_ = End::Running;
  char lastShown_ = 0;              // the last byte the screen was given
  bool echoOpen_ = false;           // the user's echo left a line open
  bool dtr_ = false, rts_ = false;  // as set since the open, which dropped both
  bool linesWarned_ = false;
  int marks_ = 0;
  std::uint64_t receivedCount_ = 0, sentCount_ = 0;
};

// With --reconnect a port that is not there at start is waited for, as a lost one is: tried
// again at each device event the system tells and every kReopenEveryMs. kSuccess with `port`
// 0 when a stop signal ended the wait; a port there but refused (busy, no rights) ends the
// command at start as it does without, and is only said while it waits.
int OpenWhenThere(serial::SerialLibrary& lib, const PortOptions& o, int& port) {
  NamePort(o);
  const LineCodes line = LineCodesOf(o);
  serial::DeviceWatcher watcher;
  if (!IsNetworkPort(o.port)) watcher.AddPath(o.port);
  std::vector<std::intptr_t> wake;
  for (const std::intptr_t h : {StopSignalHandle(), watcher.Handle()})
    if (h != -1) wake.push_back(h);
  bool waiting = false;
  std::string said;
  for (;;) {
    const serial::PortOpening opening =
        serial::OpenNamedPortWithLine(lib, o.port, line.baud, line.mode);
    port = opening.port;
    using Result = serial::PortOpening::Result;
    const bool absent = opening.result == Result::Refused && opening.error != serial::kErrBusy &&
                        opening.error != serial::kErrDenied;
    // A refused rate has opened the device: trying on would open it again and again.
    if (opening.open() || opening.result == Result::RateRefused || (!absent && !waiting))
      return TellOpened(lib, opening, o);
    if (!waiting) {
      ErrPrintf("tarvo-cli: the port %s is not there; waiting for it\n", o.port.c_str());
      waiting = true;
    } else if (const std::string text = OpeningText(opening, o); !absent && text != said) {
      ErrPrintf("%s", text.c_str());
      said = text;
    }
    const std::uint32_t tried = sys::SystemTickCount();
    while (StopSignal() == 0 && MsLeft(tried, kReopenEveryMs) > 0) {
      WaitForAny(wake, MsLeft(tried, kReopenEveryMs));
      if (watcher.Changed()) break;
    }
    if (StopSignal() != 0) {
      port = 0;
      return kSuccess;
    }
  }
}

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
  app->add_option("--receive-dir", o.receiveDir,
                  "the folder that Ctrl+] Y receives files into; the current folder when not "
                  "given")
      ->check(CLI::ExistingDirectory);
  app->add_flag("--reconnect", o.reconnect,
                "wait for the port when it is not there at start, and when it is lost wait for it "
                "to come back and go on");
  struct LineOption {
    const char* name;
    const char* line;
    char key;
    std::optional<bool>* value;
  };
  for (const LineOption& l :
       {LineOption{"--dtr", "DTR", 'd', &o.dtr}, LineOption{"--rts", "RTS", 'r', &o.rts}}) {
    app->add_option_function<std::string>(
           l.name, [value = l.value](const std::string& v) { *value = v == "on"; },
           std::string("raise (on) or drop (off) ") + l.line +
               " once the port is open, for a board wired to it for reset or boot selection; "
               "dropped when not given; Ctrl+] " +
               l.key + " switches it while the monitor runs")
        ->check(CLI::IsMember({"on", "off"}));
  }
}

int Monitor(MonitorOptions o) {
  return Monitor(std::move(o), PortLibrary());
}

int Monitor(MonitorOptions o, serial::SerialLibrary& lib) {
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
  term::CaptureWriter capture(o.capture, o.captureTimestamps, term::CaptureClock::System(),
                              [&o](const term::CaptureEvent& e) { TellCapture(o.capture, e); });
  if (!capture.Open(o.append, o.overwrite)) return kFileFailed;
  int port = 0;
  const int opened = o.reconnect ? OpenWhenThere(lib, o.port, port) : OpenPort(lib, o.port, port);
  if (opened != kSuccess || port == 0) {
    capture.Abandon();
    return opened;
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
