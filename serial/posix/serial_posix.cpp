// The serial layer on termios (Linux, macOS): one open port at a time, raw, non-blocking.
// Which devices there are and the numbers they go by is device_scan's.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/device_watcher.h"
#include "serial/line_settings.h"
#include "serial/posix/device_scan.h"
#include "serial/posix/frame_check.h"
#include "serial/posix/line_rate.h"
#include "serial/posix/port_claim.h"
#include "serial/posix/posix_layer.h"
#include "serial/posix/udev_devices.h"
#include "serial/serial_library.h"
#include "system/error_text.h"

namespace serial {
namespace {

// A write gives up when the line has taken no byte for this long.
constexpr int kStallMs = 10000;
// How often a waiting write lets the window repaint.
constexpr int kIdleSliceMs = 20;
using posix::kMarkSpace;

// The termios speed of each baud rate the codes offer.
struct BaudSpeed {
  int baud;
  speed_t speed;
};
constexpr BaudSpeed kSpeeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                                 {9600, B9600},   {19200, B19200},   {38400, B38400},
                                 {57600, B57600}, {115200, B115200}, {230400, B230400}};

// A rate added to the codes and missed here would be set as B0, which hangs the line up.
template <typename Codes>
constexpr bool SameBauds(const Codes& codes) {
  if (std::size(codes) != std::size(kSpeeds)) return false;
  for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
    if (codes[i].baud != kSpeeds[i].baud) return false;
  return true;
}
static_assert(SameBauds(kBaudRates), "kSpeeds must list the baud rates of kBaudRates in order");

speed_t SpeedOf(int baud) {
  for (const auto& s : kSpeeds)
    if (s.baud == baud) return s.speed;
  return B0;
}

// Whether the system says that no UART answers behind a legacy UART name (a type of 0,
// PORT_UNKNOWN), as the open's own look would find; readable by every user, so it tells this
// where the open is refused.
bool NoUartBehind(const std::string& path) {
#ifdef __linux__
  if (path.rfind("/dev/ttyS", 0) != 0) return false;
  std::ifstream type("/sys/class/tty/" + path.substr(5) + "/type");
  int value = -1;
  return type >> value && value == PORT_UNKNOWN;
#else
  (void)path;
  return false;
#endif
}

int NowMs() {
  using namespace std::chrono;
  return static_cast<int>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & INT_MAX);
}

class PosixSerial : public SerialLibrary {
 public:
  PosixSerial() {
    if (posix::DeviceManagerRuns()) managed_ = std::make_unique<posix::UdevDevices>();
    Rescan();
  }
  // A layer of its own that knows the devices by the numbers they have now.
  explicit PosixSerial(const posix::DeviceTable& devices) : devices_(devices) {}
  ~PosixSerial() override {
    if (fd_ >= 0) SerialClose(port_);
    ForgetLost();
  }
  PosixSerial(const PosixSerial&) = delete;
  PosixSerial& operator=(const PosixSerial&) = delete;
  const posix::DeviceTable& Devices() const { return devices_; }

  void AddUserPath(const std::string& path) {
    devices_.AddUserPath(path);
    if (watcher_) watcher_->AddPath(path);
    Rescan();
  }

  void Rescan() override {
    if (managed_) {
      managed_->Update();
      return devices_.Rescan(&managed_->Devices());
    }
    devices_.Rescan();
  }
  std::vector<std::string> PortsLeftOut() override { return devices_.LeftOut(); }
  void BeginListing() override {
    // Changes are watched from the first listing on: it is what they would make stale.
    if (!watcher_) {
      watcher_ = std::make_unique<DeviceWatcher>();
      for (const std::string& path : devices_.UserPaths()) watcher_->AddPath(path);
    }
    Rescan();
    listing_ = true;
  }
  // Where the device manager tells of each arrival, each of its devices is opened once per
  // arrival, not at every listing: opening a USB adapter raises DTR and RTS and closing drops
  // them, which resets a board wired for automatic reset. What the first try found stands
  // until the device goes; a port busy then is tried again, which resets nothing, since its
  // lines are another program's. A port found free that another program has locked since is
  // busy now. Elsewhere every listing opens every port, as the scan cannot tell an arrival.
  std::vector<int> TryOpen(const std::vector<int>& ports) override {
    std::vector<int> results;
    results.reserve(ports.size());
    for (const int n : ports) {
      const std::uint64_t appearance = devices_.AppearanceOf(n);
      // A device the manager has told gone is not there, whatever its node still says.
      if (managed_ && appearance == 0 && !devices_.IsUserPath(n)) {
        results.push_back(devices_.PathOf(n).empty() ? kErrArg : kErrNoDevice);
        continue;
      }
      auto tried = tried_.find(n);
      if (appearance != 0 && tried != tried_.end() && tried->second.appearance == appearance &&
          tried->second.result != kErrBusy && tried->second.result != kErrStalled) {
        const bool lockedSince =
            tried->second.result == kOk && posix::LockHolder(devices_.PathOf(n)) != 0;
        results.push_back(lockedSince ? kErrBusy : tried->second.result);
        continue;
      }
      const int opened = SerialOpen(n);
      if (opened == kOk) SerialClose(n);
      results.push_back(opened);
      if (appearance != 0) tried_[n] = {appearance, opened};
    }
    return results;
  }
  void EndListing() override {
    listing_ = false;
    processes_.reset();
  }
  bool DevicesChanged() override { return watcher_ && watcher_->Changed(); }
  std::string PortName(int port) const override { return devices_.NameOf(port); }
  std::string PortDescription(int port) const override { return devices_.DescriptionOf(port); }
  std::string PortSerialNumber(int port) const override { return devices_.SerialNumberOf(port); }
  std::string PortStableName(int port) const override { return devices_.StableNameOf(port); }
  int PortByName(std::string_view name) override { return devices_.NumberOf(name); }
  int PortHolder(int port) override {
    const std::string path = devices_.PathOf(port);
    if (path.empty()) return 0;
    if (IsOpen(port)) return static_cast<int>(getpid());
    const int locker = posix::LockHolder(path);
    return locker > 0 ? locker : OtherHolder(path, -1);
  }
  std::string PortGroup(int port) const override {
    const std::string path = devices_.PathOf(port);
    return path.empty() ? std::string() : posix::DeviceGroup(path);
  }

  int SerialOpen(int port) override {
    const std::string path = devices_.PathOf(port);
    if (port <= 0 || path.empty()) return kErrArg;
    // A port found lost was let go then; one lost unnoticed is let go here.
    if (fd_ >= 0) SerialProbe(port_);
    if (fd_ >= 0) return kErrBusy;
    // Another program's lock file, unless its program is gone.
    if (posix::LockHolder(path) != 0) return kErrBusy;
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == EBUSY) return kErrBusy;
      if (errno != EACCES) return kErrFail;
      // A legacy UART name with no UART behind it is no port this user misses.
      return NoUartBehind(path) ? kErrNoDevice : kErrDenied;
    }
    // Another program holding the port (its lock, or its exclusive open) keeps it.
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) {
      ::close(fd);
      return kErrNoDevice;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return kErrBusy;
    }
#ifdef __linux__
    // Legacy UART names exist whether or not a UART answers behind them.
    serial_struct info{};
    if (path.rfind("/dev/ttyS", 0) == 0 && ioctl(fd, TIOCGSERIAL, &info) == 0 &&
        info.type == PORT_UNKNOWN) {
      ::close(fd);
      return kErrNoDevice;
    }
#endif
    // Root's open passes another program's exclusive flag by: the flag is read instead. One
    // with nobody behind it (a pseudo-terminal's holder died, its far end keeps the device)
    // holds nothing. A program that took neither the flag nor a lock is not looked for: only
    // a walk through every descriptor of the system would find it (see port_claim.h).
    // Then our lock, for programs that look for those.
    if ((posix::ExclusiveFlagSet(fd) && OtherHolder(path, fd) != 0) || lock_.Acquire(path) != 0) {
      ::close(fd);
      return kErrBusy;
    }
    ioctl(fd, TIOCEXCL);
    termios raw = saved_;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    fd_ = fd;
    port_ = port;
    ForgetLost();
    posix::HoldNumber(port);
    baud_ = 0;
    return kOk;
  }

  int SerialClose(int port) override {
    if (port > 0 && port == lost_) {  // already let go when the loss was found
      ForgetLost();
      return kOk;
    }
    if (!IsOpen(port)) return kErrArg;
    Release();
    posix::LetNumberGo(port);
    return kOk;
  }

  int SerialProbe(int port) override {
    if (!IsOpen(port)) return Closed(port);
    // A read of a vanished device returns 0 just like an idle line; only poll tells.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return kErrFail;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return LetGo();
    return kOk;
  }

  // A device without modem lines has nothing there to hold a board in reset: for the two
  // operations that drop or raise them, that is done.
  int SerialControlA(int port, int value) override {
    return DoneWithoutLines(SetModemLine(port, TIOCM_DTR, value != 0));
  }
  int SerialControlB(int port, int value) override {
    return DoneWithoutLines(SetModemLine(port, TIOCM_RTS, value != 0));
  }

  int SerialSetParams(int port, int baudCode, int mode) override {
    if (!IsOpen(port)) return Closed(port);
    auto s = DecodeSettings(baudCode, mode);
    if (!s) return kErrArg;
    if (!FrameOffered(*s)) return kErrFail;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return kErrFail;
    cfsetispeed(&t, SpeedOf(s->baud));
    cfsetospeed(&t, SpeedOf(s->baud));
    SetFrame(t, *s);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return kErrFail;
    baud_ = s->baud;
    return kOk;
  }

  int SerialSetRate(int port, int baud, int mode, std::string& why) override {
    if (!IsOpen(port)) return Closed(port);
    auto s = DecodeMode(baud, mode);
    if (!s || baud <= 0) return kErrArg;
    if (!FrameOffered(*s)) {
      why = "this system has no mark or space parity";
      return kErrFail;
    }
    // The frame first, at the rate the line has; then the rate, which termios cannot name.
    termios t{};
    termios held{};
    bool set = tcgetattr(fd_, &t) == 0;
    int actual = 0;
    if (set) {
      SetFrame(t, *s);
      set = tcsetattr(fd_, TCSANOW, &t) == 0 && posix::SetLineRate(fd_, baud, actual) &&
            tcgetattr(fd_, &held) == 0;
    }
    if (!set) {
      why = sys::LastErrorText();
      return kErrFail;
    }
    // A driver holds what it can make of the frame and says nothing of the rest.
    if (why = posix::DroppedSetting(t, held, HasModemLines()); !why.empty()) return kErrFail;
    // A driver that cannot make a rate falls back to one it can, and says so only by what it
    // reports: a line more than 2 % off loses the frame's timing.
    if (std::abs(actual - baud) > baud / 50) {
      why = "the device runs at " + std::to_string(actual) + " baud instead";
      return kErrFail;
    }
    baud_ = baud;
    return kOk;
  }

  int SerialFlush(int port, int what) override {
    if (!IsOpen(port)) return Closed(port);
    static constexpr int kQueues[] = {TCIFLUSH, TCOFLUSH, TCIOFLUSH};
    if (what < 0 || what > 2) return kErrArg;
    return tcflush(fd_, kQueues[what]) == 0 ? kOk : kErrFail;
  }

  int SerialWrite(int port, const void* bytes, int count) override {
    if (!IsOpen(port)) return Closed(port);
    if (count < 0) return kErrArg;
    const auto* p = static_cast<const char*>(bytes);
    int sent = 0;
    int lastProgress = NowMs();
    while (sent < count) {
      ssize_t n = ::write(fd_, p + sent, static_cast<std::size_t>(count - sent));
      if (n > 0) {
        sent += static_cast<int>(n);
        lastProgress = NowMs();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return errno == EIO ? LetGo() : kErrFail;
      // The driver's buffer is full: wait for room, without spinning.
      pollfd pfd{fd_, POLLOUT, 0};
      poll(&pfd, 1, kIdleSliceMs);
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return LetGo();
      Idle();
      if (NowMs() - lastProgress > kStallMs) return kErrStalled;
    }
    if (!WaitSent()) return kErrStalled;
    return sent;
  }

  int SerialRead(int port, void* buffer, int size) override {
    if (!IsOpen(port)) return Closed(port);
    if (size < 0) return kErrArg;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        return errno == EIO ? LetGo() : kErrFail;
      // Nothing came: an idle line, or a device that went away, which reads just the same.
      // Telling them apart here lets a caller that only reads stop at once.
      return SerialProbe(port) == kErrLost ? kErrLost : 0;
    }
  }

  int SerialWaitInput(int port, int timeoutMs) override {
    if (!IsOpen(port)) return Closed(port);
    if (timeoutMs < 0) return kErrArg;
    const int start = NowMs();
    for (;;) {
      const int left = timeoutMs - ((NowMs() - start) & INT_MAX);
      pollfd p{fd_, POLLIN, 0};
      // Woken by the first byte; the slices only let the window repaint.
      const int n = poll(&p, 1, left <= 0 ? 0 : std::min(left, kIdleSliceMs));
      if (n < 0 && errno != EINTR) return kErrFail;
      // A hung-up line reads as readable too; what it would read is the error.
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return LetGo();
      if (p.revents & POLLIN) return 1;
      if (left <= 0) return 0;
      Idle();
    }
  }

  // --- A terminal's wait and line controls ---
  int SerialWaitInputOr(int port, const std::vector<std::intptr_t>& also, int timeoutMs) override {
    if (!IsOpen(port)) return Closed(port);
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const std::intptr_t fd : also) fds.push_back({static_cast<int>(fd), POLLIN, 0});
    // One poll for the whole time: a caller with a window to paint uses SerialWaitInput.
    const int n = poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0) return errno == EINTR ? 0 : kErrFail;  // a signal: the caller looks at it
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return LetGo();
    if (fds[0].revents & POLLIN) return 1;
    return n > 0 ? 2 : 0;
  }

  int SerialSendBreak(int port) override {
    // A device without modem lines takes a break without a word and sends none: its lines are
    // read first, to tell it apart.
    if (const int lines = SerialModemLines(port); lines < 0) return lines;
    return tcsendbreak(fd_, 0) == 0 ? kOk : kErrFail;
  }

  int SerialSetModemLine(int port, ModemLine line, bool on) override {
    return SetModemLine(port, line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS, on);
  }

  int SerialModemLines(int port) override {
    if (!IsOpen(port)) return Closed(port);
    int lines = 0;
    if (const int read = ModemLineAnswer(ioctl(fd_, TIOCMGET, &lines)); read != kOk) return read;
    return (lines & TIOCM_CTS ? kCts : 0) | (lines & TIOCM_DSR ? kDsr : 0) |
           (lines & TIOCM_CAR ? kDcd : 0) | (lines & TIOCM_RNG ? kRi : 0);
  }

 private:
  // A listing looks at the processes once, and only once a port of it is found held.
  int OtherHolder(const std::string& path, int ownFd) {
    if (!listing_) return posix::OtherHolder(path, ownFd);
    if (!processes_) processes_ = posix::LookAtProcesses();
    return posix::HolderAmong(*processes_, path, ownFd);
  }

  // The lost port's number stays held for its user until a close or the next open.
  void ForgetLost() {
    if (lost_ > 0) posix::LetNumberGo(lost_);
    lost_ = 0;
  }

  bool IsOpen(int port) const {
    return fd_ >= 0 && port == port_ && port > 0;
  }

  // The answer for a port this layer does not hold open: lost if it was the one let go.
  int Closed(int port) const {
    return port > 0 && port == lost_ ? kErrLost : kErrArg;
  }

  // Mark and space need the sticky parity bit, which not every system has.
  static bool FrameOffered(const LineSettings& s) {
    return kMarkSpace != 0 || (s.parity != 'M' && s.parity != 'S');
  }

  // A pseudo-terminal has no modem lines, and no line of its own either.
  bool HasModemLines() const {
    int lines = 0;
    return ioctl(fd_, TIOCMGET, &lines) == 0;
  }

  // Data bits, stop bits, parity and flow control, the rest of the frame left as it is.
  static void SetFrame(termios& t, const LineSettings& s) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | kMarkSpace);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s.dataBits - 5];
    // With 5 data bits a UART sends 1.5 stop bits for CSTOPB.
    if (s.stopBits != 1) t.c_cflag |= CSTOPB;
    if (s.parity != 'N') t.c_cflag |= PARENB;
    // Mark is "odd" with the sticky bit, space "even" with it.
    if (s.parity == 'O' || s.parity == 'M') t.c_cflag |= PARODD;
    if (s.parity == 'M' || s.parity == 'S') t.c_cflag |= kMarkSpace;
    if (s.flow == Flow::RtsCts) t.c_cflag |= CRTSCTS;
    if (s.flow == Flow::XonXoff) {
      t.c_iflag |= IXON | IXOFF;
      t.c_cc[VSTART] = 0x11;
      t.c_cc[VSTOP] = 0x13;
    }
  }

  // Gives the port back as it was found, as far as the device is still there.
  void Release() {
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    lock_.Release();
    fd_ = -1;
    port_ = 0;
  }

  // A device that has gone is let go at once, so that its name, lock and claim are free
  // for the next listing and open; the port stays lost for its user until a close or the
  // next open.
  int LetGo() {
    const int port = port_;
    Release();
    lost_ = port;
    return kErrLost;
  }

  int SetModemLine(int port, int line, bool on) {
    if (!IsOpen(port)) return Closed(port);
    return ModemLineAnswer(ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line));
  }

  // What a modem-line request (setting one or reading them) came to. A device that has none
  // (a pseudo-terminal) answers that the request is not one for it, which is no failure of
  // the device; one that has gone answers as it does to a read, and is let go. Any other
  // refusal is a failure, with errno telling why.
  int ModemLineAnswer(int ioctlResult) {
    if (ioctlResult == 0) return kOk;
    if (errno == EIO) return LetGo();
    return errno == ENOTTY || errno == EINVAL ? kErrNoModemLines : kErrFail;
  }

  static int DoneWithoutLines(int result) {
    return result == kErrNoModemLines ? kOk : result;
  }

  // Returns once the bytes have left the port, so that a pause that follows starts when
  // the data is on the wire. Keeps the window painted while a slow line drains.
  bool WaitSent() {
#ifdef TIOCOUTQ
    int lastQueued = INT_MAX;
    int lastProgress = NowMs();
    // The first look comes soon: a fast device (a pseudo-terminal, a USB adapter with room)
    // takes the bytes at once, and an ack-paced download waits on every packet. After that
    // the wait follows what the line still has to carry.
    useconds_t waitUs = 100;
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
      if (queued < lastQueued) {
        lastQueued = queued;
        lastProgress = NowMs();
      } else if (NowMs() - lastProgress > kStallMs) {
        return false;
      }
      Idle();
      usleep(waitUs);
      const long lineUs = baud_ > 0 ? 10'000'000L * queued / baud_ : 1000;
      waitUs = static_cast<useconds_t>(std::clamp(lineUs, 100L, 1000L * kIdleSliceMs));
    }
#endif
    tcdrain(fd_);
    return true;
  }

  posix::DeviceTable devices_;
  // The device manager's devices, where one runs; the layers made for other threads have
  // none and look for no devices.
  std::unique_ptr<posix::UdevDevices> managed_;
  // Per port of the manager's, the result of its try at one arrival.
  struct Tried {
    std::uint64_t appearance;
    int result;
  };
  std::map<int, Tried> tried_;
  std::unique_ptr<DeviceWatcher> watcher_;  // from the first listing on
  posix::UucpLock lock_;
  std::optional<std::vector<posix::ProcessHolds>> processes_;  // while listing, once looked
  bool listing_ = false;
  int fd_ = -1;
  int port_ = 0;
  int lost_ = 0;  // the port let go when it was found lost, until closed or another opens
  int baud_ = 0;  // as last set; 0 before
  termios saved_{};
};

PosixSerial& Posix() {
  static PosixSerial library;
  return library;
}

}  // namespace

bool AddUserPort(const std::string& path) {
  Posix().AddUserPath(path);
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

SerialLibrary& SystemLibrary() {
  return Posix();
}

std::unique_ptr<SerialLibrary> NewSystemLibrary() {
  return std::make_unique<PosixSerial>(Posix().Devices());
}

std::unique_ptr<SerialLibrary> posix::NewPosixLayer() {
  return std::make_unique<PosixSerial>();
}

}  // namespace serial
