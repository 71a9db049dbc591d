#include "serial/net/net_serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "serial/line_settings.h"
#include "serial/net/net_url.h"
#include "serial/net/socket.h"
#include "serial/net/telnet.h"
#include "system/clock.h"

namespace serial::net {
namespace {

using Clock = std::chrono::steady_clock;

// How long a setting waits for the server's confirmation.
constexpr int kConfirmMs = 2000;
// How long an open without the COM-PORT-OPTION listens for the server's refusal, which comes
// at once after the connection if it comes at all.
constexpr int kRefusalGraceMs = 250;
// ser2net refuses another accepter of the same device for about a third of a second after
// its last client left: an open it refuses so is tried once more after this.
constexpr int kDeviceRetryMs = 400;
// A write gives up when the server has taken no byte for this long.
constexpr int kStallMs = 10000;
// How often a wait lets the window repaint, where a window waits.
constexpr int kIdleSliceMs = 20;
// Held for a break, as the system's serial layer holds one.
constexpr int kBreakMs = 250;

std::atomic<int> g_connectTimeoutMs{kDefaultConnectTimeoutMs};

std::mutex g_namesMutex;
std::vector<std::string>& Names() {
  static std::vector<std::string> names;
  return names;
}

int MsUntil(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

Clock::time_point After(int ms) {
  return Clock::now() + std::chrono::milliseconds(ms);
}

// The words ser2net closes a refused connection with, and what each means here.
struct ServerRefusal {
  std::string_view text;
  int error;
  bool retry;  // the device is still held by another accepter's last client, for a moment
};
constexpr ServerRefusal kRefusals[] = {
    {"Port already in use", kErrBusy, false},
    {"Port's device already in use", kErrBusy, true},
    {"Device open failure", kErrNoDevice, false},
};

// The first line of what the server said, fit to be quoted.
std::string FirstLine(std::string_view said) {
  std::string line;
  for (const char c : said) {
    if (c == '\r' || c == '\n') break;
    line.push_back(c >= ' ' && c < 127 ? c : '?');
  }
  return line;
}

// Whether `said` may still become one of the refusals as more arrives.
bool MayBeRefusal(std::string_view said) {
  for (const ServerRefusal& r : kRefusals) {
    const std::size_t n = std::min(said.size(), r.text.size());
    if (said.substr(0, n) == r.text.substr(0, n)) return true;
  }
  return false;
}

std::string BigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::uint32_t FromBigEndian(std::string_view v) {
  std::uint32_t n = 0;
  for (const char c : v.substr(0, 4)) n = (n << 8) | static_cast<unsigned char>(c);
  return n;
}

// The COM-PORT-OPTION's value for each setting of the line, and the setting's name for a
// user told that the server took another.
struct Wanted {
  unsigned char command;
  std::string value;
  std::string label;
};

unsigned char ParityValue(char parity) {
  switch (parity) {
    case 'O':
      return kParityOdd;
    case 'E':
      return kParityEven;
    case 'M':
      return kParityMark;
    case 'S':
      return kParitySpace;
    default:
      return kParityNone;
  }
}

std::vector<Wanted> WantedOf(const LineSettings& s) {
  const unsigned char stop = s.stopBits == kOneAndHalfStopBits ? kStopOneAndHalf
                             : s.stopBits == 2                 ? kStopTwo
                                                               : kStopOne;
  const unsigned char flow = s.flow == Flow::RtsCts    ? kFlowHardware
                             : s.flow == Flow::XonXoff ? kFlowXonXoff
                                                       : kFlowNone;
  const auto one = [](unsigned char v) { return std::string(1, static_cast<char>(v)); };
  const char* parities[] = {"", "no", "odd", "even", "mark", "space"};
  const char* stops[] = {"", "1", "2", "1.5"};
  const char* flows[] = {"", "no", "XON/XOFF", "RTS/CTS"};
  return {
      {kSetBaudRate, BigEndian(static_cast<std::uint32_t>(s.baud)),
       std::to_string(s.baud) + " baud"},
      {kSetDataSize, one(static_cast<unsigned char>(s.dataBits)),
       std::to_string(s.dataBits) + " data bits"},
      {kSetParity, one(ParityValue(s.parity)),
       std::string(parities[ParityValue(s.parity)]) + " parity"},
      {kSetStopSize, one(stop), std::string(stops[stop]) + " stop bits"},
      {kSetControl, one(flow), std::string(flows[flow]) + " flow control"},
  };
}

// How the server's answer reads, for a user.
std::string AnswerText(const Wanted& w, std::string_view answer) {
  if (w.command == kSetBaudRate) return std::to_string(FromBigEndian(answer)) + " baud";
  const unsigned v = answer.empty() ? 0 : static_cast<unsigned char>(answer[0]);
  if (w.command == kSetDataSize) return std::to_string(v) + " data bits";
  return "value " + std::to_string(v);
}

class NetSerial : public SerialLibrary {
 public:
  ~NetSerial() override { Drop(); }

  int SerialOpen(int port) override {
    const std::string name = NetPortName(port);
    if (port <= 0 || name.empty()) return kErrArg;
    if (Connected() && SerialProbe(port_) == kOk) return kErrBusy;
    lost_ = 0;
    refused_ = port;
    const std::optional<NetAddress> address = ParseNetUrl(name);
    if (!address) {
      refusal_ = "not a network port's address (rfc2217://HOST:PORT or socket://HOST:PORT)";
      return kErrArg;
    }
    bool retried = false;
    for (;;) {
      bool retry = false;
      const int opened = Connect(*address, retry);
      if (opened == kOk) {
        port_ = port;
        refused_ = 0;
        return kOk;
      }
      Drop();
      if (!retry || retried) return opened;
      retried = true;
      sys::SystemSleep(kDeviceRetryMs);
    }
  }

  int SerialClose(int port) override {
    if (port > 0 && port == lost_) {
      lost_ = 0;
      return kOk;
    }
    if (!IsOpen(port)) return kErrArg;
    Drop();
    return kOk;
  }

  int SerialProbe(int port) override {
    if (!IsOpen(port)) return Closed(port);
    Pump();
    return Gone() ? LetGo() : kOk;
  }

  int SerialControlA(int port, int value) override {
    return DoneWithoutLines(SerialSetModemLine(port, ModemLine::Dtr, value != 0));
  }
  int SerialControlB(int port, int value) override {
    return DoneWithoutLines(SerialSetModemLine(port, ModemLine::Rts, value != 0));
  }

  int SerialSetParams(int port, int baudCode, int mode) override {
    if (!IsOpen(port)) return Closed(port);
    const auto s = DecodeSettings(baudCode, mode);
    if (!s) return kErrArg;
    lineRefusal_.clear();
    return SetLine(*s, lineRefusal_);
  }

  int SerialSetRate(int port, int baud, int mode, std::string& why) override {
    if (!IsOpen(port)) return Closed(port);
    const auto s = DecodeMode(baud, mode);
    if (!s || baud <= 0) return kErrArg;
    const int set = SetLine(*s, why);
    lineRefusal_ = set < 0 ? why : std::string();
    return set;
  }

  int SerialFlush(int port, int what) override {
    if (!IsOpen(port)) return Closed(port);
    if (what < kFlushInput || what > kFlushBoth) return kErrArg;
    const bool input = what != kFlushOutput;
    if (comPort_) {
      static constexpr unsigned char kPurges[] = {kPurgeReceive, kPurgeTransmit, kPurgeBoth};
      Send(TelnetCodec::ComPort(kPurgeData, std::string(1, static_cast<char>(kPurges[what]))));
      // What arrived before the server's answer was in its buffer or on the way: dropped too.
      Await({kPurgeData}, kConfirmMs);
    } else {
      Pump();
    }
    if (input) rx_.clear();
    return Gone() ? LetGo() : kOk;
  }

  int SerialWrite(int port, const void* bytes, int count) override {
    if (!IsOpen(port)) return Closed(port);
    if (count < 0) return kErrArg;
    const std::string_view plain(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
    if (!Send(telnet_ ? codec_.Encode(plain) : std::string(plain)))
      return stalled_ ? kErrStalled : LetGo();
    return count;
  }

  int SerialRead(int port, void* buffer, int size) override {
    if (!IsOpen(port)) return Closed(port);
    if (size < 0) return kErrArg;
    Pump();
    if (rx_.empty()) return Gone() ? LetGo() : 0;
    const std::size_t n = std::min(rx_.size(), static_cast<std::size_t>(size));
    std::copy_n(rx_.data(), n, static_cast<char*>(buffer));
    rx_.erase(0, n);
    return static_cast<int>(n);
  }

  int SerialWaitInput(int port, int timeoutMs) override {
    if (timeoutMs < 0) return kErrArg;
    return WaitFor(port, {}, timeoutMs, idle_);
  }

  int SerialWaitInputOr(int port, const std::vector<std::intptr_t>& also, int timeoutMs) override {
    return WaitFor(port, also, timeoutMs, false);
  }

  int SerialSendBreak(int port) override {
    if (!IsOpen(port)) return Closed(port);
    if (!comPort_) return kErrNoModemLines;
    if (const int on = Control(kBreakOn); on != kOk) return on;
    // Bytes that come meanwhile are kept; the wait is for the time alone.
    const auto until = After(kBreakMs);
    while (Connected() && MsUntil(until) > 0) {
      if (Wait(socket_, false, {}, MsUntil(until)) & kReadable) Pump();
    }
    return Control(kBreakOff);
  }

  int SerialSetModemLine(int port, ModemLine line, bool on) override {
    if (!IsOpen(port)) return Closed(port);
    if (!comPort_) return kErrNoModemLines;
    const bool dtr = line == ModemLine::Dtr;
    return Control(dtr ? (on ? kDtrOn : kDtrOff) : (on ? kRtsOn : kRtsOff));
  }

  // As the server last told them: it tells each change unasked.
  int SerialModemLines(int port) override {
    if (!IsOpen(port)) return Closed(port);
    if (!comPort_) return kErrNoModemLines;
    Pump();
    if (Gone()) return LetGo();
    int lines = 0;
    if (modem_ & kModemCts) lines |= kCts;
    if (modem_ & kModemDsr) lines |= kDsr;
    if (modem_ & kModemCarrier) lines |= kDcd;
    if (modem_ & kModemRing) lines |= kRi;
    return lines;
  }

  std::string PortName(int port) const override { return NetPortName(port); }
  int PortByName(std::string_view name) override { return NetPortNumber(name); }
  std::string PortDescription(int port) const override {
    const std::string name = NetPortName(port);
    const auto a = ParseNetUrl(name);
    if (!a) return {};
    return a->scheme == Scheme::Rfc2217 ? "network port (RFC 2217)" : "network port (raw TCP)";
  }
  std::string OpenRefusal(int port) const override {
    return port > 0 && port == refused_ ? refusal_ : std::string();
  }
  std::string LineRefusal(int port) const override {
    return IsOpen(port) ? lineRefusal_ : std::string();
  }
  std::string LineNote(int port) const override {
    if (!IsOpen(port) || comPort_) return {};
    return telnet_ ? "the server does not take the COM-PORT-OPTION (RFC 2217): the line's rate, "
                     "frame, flow control and modem lines are the server's own"
                   : "a raw TCP port carries the bytes alone: the line's rate, frame, flow "
                     "control and modem lines are the server's own";
  }

  void SetIdleHook(std::function<void()> hook) override {
    idle_ = static_cast<bool>(hook);
    SerialLibrary::SetIdleHook(std::move(hook));
  }

 private:
  bool Connected() const { return socket_ != kNoSocket; }
  bool IsOpen(int port) const { return port > 0 && port == port_; }
  int Closed(int port) const { return port > 0 && port == lost_ ? kErrLost : kErrArg; }
  // The server has gone and every byte it sent has been read.
  bool Gone() const { return !Connected() && rx_.empty(); }

  static int DoneWithoutLines(int result) { return result == kErrNoModemLines ? kOk : result; }

  // A lost connection is let go at once; the port stays lost for its user until a close or
  // the next open.
  int LetGo() {
    const int port = port_;
    Drop();
    lost_ = port;
    return kErrLost;
  }

  void Drop() {
    CloseSocket(socket_);
    socket_ = kNoSocket;
    port_ = 0;
    rx_.clear();
    answers_.clear();
    lineRefusal_.clear();
  }

  // Connects and hears the server's first word: kOk, or the refusal with its words in
  // refusal_; `retry` when the server asked for a moment's patience.
  int Connect(const NetAddress& a, bool& retry) {
    const int timeoutMs = g_connectTimeoutMs.load();
    const auto until = After(timeoutMs);
    const std::string where = a.host + " port " + std::to_string(a.port);
    net::Connected c = net::Connect(a.host, a.port, timeoutMs);
    if (c.socket == kNoSocket) {
      refusal_ = "cannot connect to " + where + ": " + c.why;
      return kErrFail;
    }
    socket_ = c.socket;
    codec_ = TelnetCodec();
    telnet_ = a.scheme == Scheme::Rfc2217;
    comPort_ = false;
    carrier_ = false;
    modem_ = 0;
    rx_.clear();
    answers_.clear();
    if (telnet_) {
      Send(codec_.Start(true));
      while (Connected() && codec_.ComPortAnswer() == TelnetCodec::Answer::Pending &&
             MsUntil(until) > 0) {
        if (Wait(socket_, false, {}, MsUntil(until)) & kReadable) Pump();
      }
      if (Connected() && codec_.ComPortAnswer() == TelnetCodec::Answer::Pending) {
        refusal_ = "the server at " + where + " accepted the connection but did not answer " +
                   "the telnet negotiation within " + std::to_string((timeoutMs + 999) / 1000) +
                   " s";
        return kErrNoDevice;
      }
      comPort_ = Connected() && codec_.ComPortAnswer() == TelnetCodec::Answer::Agreed;
    }
    if (comPort_) {
      // The rate asked for (0 asks) comes back only from a server whose device is open: the
      // one answer that tells a working port from one about to be refused in words.
      Send(TelnetCodec::ComPort(kSetBaudRate, BigEndian(0)));
      const bool answered = Await({kSetBaudRate}, MsUntil(until))[0].has_value();
      if (Connected() && !answered) {
        refusal_ = "the server at " + where + " did not answer within " +
                   std::to_string((timeoutMs + 999) / 1000) + " s";
        return kErrNoDevice;
      }
      answers_.clear();
    } else {
      // A refusal comes at once after the connection, or never.
      const auto grace = std::min(until, After(kRefusalGraceMs));
      while (Connected() && MsUntil(grace) > 0 && (rx_.empty() || MayBeRefusal(rx_))) {
        if (Wait(socket_, false, {}, MsUntil(grace)) & kReadable) Pump();
      }
      // Words that may be a refusal are heard to their end.
      while (Connected() && !rx_.empty() && MayBeRefusal(rx_) && MsUntil(until) > 0 &&
             rx_.find('\n') == std::string::npos) {
        if (Wait(socket_, false, {}, MsUntil(until)) & kReadable) Pump();
      }
      if (Connected() && !rx_.empty() && MayBeRefusal(rx_)) {
        // Heard whole: the server closes after its refusal.
        const auto closing = std::min(until, After(kRefusalGraceMs));
        while (Connected() && MsUntil(closing) > 0)
          if (Wait(socket_, false, {}, MsUntil(closing)) & kReadable) Pump();
      }
    }
    if (Connected()) return kOk;
    // Closed at once: the server's words say why.
    const std::string said = FirstLine(rx_);
    for (const ServerRefusal& r : kRefusals) {
      if (said.compare(0, r.text.size(), r.text) != 0) continue;
      retry = r.retry;
      refusal_ =
          r.error == kErrBusy
              ? "the server at " + where + " says it is in use by another client (" + said + ")"
              : "the server at " + where + " cannot open its device (" + said + ")";
      return r.error;
    }
    refusal_ = "the server at " + where + " closed the connection" +
               (said.empty() ? std::string() : " saying: " + said);
    return kErrNoDevice;
  }

  // Takes what the server has sent, without waiting: the line's bytes to rx_, the
  // COM-PORT-OPTION's answers to answers_, the notices kept. A connection found closed or
  // broken is closed here; what it sent before stays to be read.
  void Pump() {
    char buffer[65536];
    while (Connected()) {
      const int n = Receive(socket_, buffer, sizeof buffer);
      if (n == kWouldBlock) return;
      if (n <= 0) {
        CloseSocket(socket_);
        socket_ = kNoSocket;
        return;
      }
      const std::string_view in(buffer, static_cast<std::size_t>(n));
      if (!telnet_) {
        rx_.append(in);
        continue;
      }
      std::string reply;
      codec_.Feed(in, rx_, reply);
      if (!reply.empty()) Send(reply);
      for (TelnetCodec::Notice& notice : codec_.TakeNotices()) Heard(std::move(notice));
    }
  }

  void Heard(TelnetCodec::Notice notice) {
    if (notice.command == kNotifyLineState) return;  // errors of the line, not of the port
    if (notice.command == kNotifyModemState) {
      const bool carrier = !notice.value.empty() &&
                           (static_cast<unsigned char>(notice.value[0]) & kModemCarrier) != 0;
      // A carrier once seen and then lost is a line hung up, as a modem's is.
      if (carrier_ && !carrier) {
        CloseSocket(socket_);
        socket_ = kNoSocket;
      }
      carrier_ = carrier;
      modem_ = static_cast<unsigned char>(notice.value.empty() ? 0 : notice.value[0]);
      return;
    }
    answers_.push_back(std::move(notice));
  }

  // Sends every byte, taking what comes meanwhile: false once the connection is gone or the
  // server has taken nothing for kStallMs (stalled_).
  bool Send(std::string_view bytes) {
    stalled_ = false;
    auto lastProgress = Clock::now();
    while (!bytes.empty()) {
      if (!Connected()) return false;
      const int n = SendSome(socket_, bytes.data(), static_cast<int>(bytes.size()));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        lastProgress = Clock::now();
        continue;
      }
      if (n == kBroken) {
        CloseSocket(socket_);
        socket_ = kNoSocket;
        return false;
      }
      const int ready = Wait(socket_, true, {}, idle_ ? kIdleSliceMs : kStallMs);
      if (ready & kReadable) Pump();
      Idle();
      if (!(ready & kWritable) &&
          Clock::now() - lastProgress > std::chrono::milliseconds(kStallMs)) {
        stalled_ = true;
        return false;
      }
    }
    return true;
  }

  // Waits for the server's answers to `commands`, each taken from answers_ in turn: the
  // answers in the order asked, nullopt for one that did not come in time.
  std::vector<std::optional<std::string>> Await(const std::vector<unsigned char>& commands,
                                                int timeoutMs) {
    const auto until = After(timeoutMs);
    std::vector<std::optional<std::string>> got(commands.size());
    for (;;) {
      for (std::size_t i = 0; i < commands.size(); ++i) {
        if (got[i]) continue;
        const auto it = std::find_if(answers_.begin(), answers_.end(),
                                     [&](const auto& a) { return a.command == commands[i]; });
        if (it == answers_.end()) continue;
        got[i] = std::move(it->value);
        answers_.erase(it);
      }
      const bool all = std::all_of(got.begin(), got.end(), [](const auto& g) { return g; });
      if (all || !Connected() || MsUntil(until) <= 0) return got;
      if (Wait(socket_, false, {}, MsUntil(until)) & kReadable) Pump();
    }
  }

  int SetLine(const LineSettings& s, std::string& why) {
    if (!comPort_) return Gone() ? LetGo() : kOk;  // the server's own; LineNote says so
    const std::vector<Wanted> wanted = WantedOf(s);
    std::string sent;
    std::vector<unsigned char> commands;
    for (const Wanted& w : wanted) {
      sent += TelnetCodec::ComPort(w.command, w.value);
      commands.push_back(w.command);
    }
    if (!Send(sent)) return LetGo();
    const auto answers = Await(commands, kConfirmMs);
    if (!Connected()) return LetGo();
    std::string refused;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const Wanted& w = wanted[i];
      std::string problem;
      if (!answers[i]) {
        problem = "did not confirm " + w.label;
      } else if (*answers[i] != w.value) {
        problem = "set " + AnswerText(w, *answers[i]) + " in place of " + w.label;
      }
      if (!problem.empty()) refused += (refused.empty() ? "the server " : "; ") + problem;
    }
    if (refused.empty()) return kOk;
    why = refused;
    return kErrFail;
  }

  int Control(unsigned char value) {
    if (!Send(TelnetCodec::ComPort(kSetControl, std::string(1, static_cast<char>(value)))))
      return LetGo();
    const auto answer = Await({kSetControl}, kConfirmMs);
    if (!Connected()) return LetGo();
    return answer[0] ? kOk : kErrFail;
  }

  int WaitFor(int port, const std::vector<std::intptr_t>& also, int timeoutMs, bool slices) {
    if (!IsOpen(port)) return Closed(port);
    const auto until = timeoutMs < 0 ? Clock::time_point::max() : After(timeoutMs);
    for (;;) {
      if (!rx_.empty()) return 1;
      if (!Connected()) return LetGo();
      int wait = timeoutMs < 0 ? -1 : MsUntil(until);
      if (slices && (wait < 0 || wait > kIdleSliceMs)) wait = kIdleSliceMs;
      const int ready = Wait(socket_, false, also, wait);
      if (ready & kReadable) {
        Pump();
        continue;
      }
      if (ready & kOtherReady) return 2;
      if (ready == 0 && timeoutMs >= 0 && MsUntil(until) <= 0) return 0;
      // A signal, or a slice for the window.
      if (ready == 0 && !slices) return 0;
      Idle();
    }
  }

  Socket socket_ = kNoSocket;
  int port_ = 0;
  int lost_ = 0;
  int refused_ = 0;  // the port of the last refused open, whose words refusal_ holds
  std::string refusal_;
  std::string lineRefusal_;  // the open port's last refused line, in the server's answers
  TelnetCodec codec_;
  bool telnet_ = false;
  bool comPort_ = false;
  bool carrier_ = false;
  unsigned char modem_ = 0;  // the last NOTIFY-MODEMSTATE's value
  bool stalled_ = false;
  bool idle_ = false;
  std::string rx_;
  std::vector<TelnetCodec::Notice> answers_;
};

}  // namespace

int NetPortNumber(std::string_view name) {
  if (!IsNetUrl(name)) return 0;
  std::lock_guard lock(g_namesMutex);
  auto& names = Names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return kFirstNetPort + static_cast<int>(it - names.begin());
  names.emplace_back(name);
  return kFirstNetPort + static_cast<int>(names.size()) - 1;
}

std::string NetPortName(int port) {
  std::lock_guard lock(g_namesMutex);
  const auto& names = Names();
  const int i = port - kFirstNetPort;
  return i >= 0 && i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)]
                                                      : std::string();
}

void SetConnectTimeoutMs(int ms) {
  g_connectTimeoutMs = std::max(ms, 1);
}

std::unique_ptr<SerialLibrary> NewNetLibrary() {
  return std::make_unique<NetSerial>();
}

WithNetPorts::WithNetPorts(SerialLibrary& system) : system_(system), net_(NewNetLibrary()) {}

WithNetPorts::WithNetPorts(std::unique_ptr<SerialLibrary> system)
    : owned_(std::move(system)), system_(*owned_), net_(NewNetLibrary()) {}

WithNetPorts::~WithNetPorts() = default;

int WithNetPorts::ListNetPort(std::string_view name) {
  const int port = NetPortNumber(name);
  if (port > 0 && std::find(listed_.begin(), listed_.end(), port) == listed_.end())
    listed_.push_back(port);
  return port;
}

void WithNetPorts::UnlistNetPort(std::string_view name) {
  std::erase(listed_, NetPortNumber(name));
}

int WithNetPorts::PortByName(std::string_view name) {
  if (IsNetUrl(name)) return NetPortNumber(name);
  return system_.PortByName(name);
}

void WithNetPorts::SetIdleHook(std::function<void()> hook) {
  system_.SetIdleHook(hook);
  net_->SetIdleHook(std::move(hook));
}

}  // namespace serial::net
