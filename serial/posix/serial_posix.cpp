// The serial layer on termios (Linux, macOS). Devices get numbers 1 to 254 in the order
// they are first seen and keep them while the process runs.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "serial/line_settings.h"
#include "serial/serial_library.h"

namespace serial {
namespace {

// A write gives up when the line has taken no byte for this long.
constexpr int kStallMs = 10000;
// How often a waiting write lets the window repaint.
constexpr int kIdleSliceMs = 20;

std::vector<std::string>& UserPorts() {
  static std::vector<std::string> paths;
  return paths;
}

bool IsSerialFamily(const std::string& name) {
#ifdef __APPLE__
  return name.rfind("cu.", 0) == 0;
#else
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"})
    if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix)) return true;
  return false;
#endif
}

// ttyS10 after ttyS9: digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      long long x = std::stoll(a.substr(i, ie - i)), y = std::stoll(b.substr(j, je - j));
      if (x != y) return x < y;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B0;
  }
}

int NowMs() {
  using namespace std::chrono;
  return static_cast<int>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & INT_MAX);
}

class PosixSerial : public SerialLibrary {
 public:
  PosixSerial() { Rescan(); }

  void Rescan() override {
    std::vector<std::string> found;
    if (DIR* dir = opendir("/dev")) {
      while (dirent* e = readdir(dir))
        if (IsSerialFamily(e->d_name)) found.push_back(std::string("/dev/") + e->d_name);
      closedir(dir);
    }
    std::sort(found.begin(), found.end(), NaturalLess);
    for (const auto& p : UserPorts()) found.push_back(p);
    for (const auto& path : found) Number(path);
  }

  std::string PortName(int port) const override {
    auto it = paths_.find(port);
    if (it == paths_.end()) return {};
    // Devices of the scan show their own name; a path the user gave shows as given.
    const std::string& path = it->second;
    if (path.rfind("/dev/", 0) == 0 && path.find('/', 5) == std::string::npos)
      return path.substr(5);
    return path;
  }

  std::string PortDescription(int port) const override {
#ifdef __linux__
    auto it = paths_.find(port);
    if (it == paths_.end()) return {};
    std::string name = it->second.substr(it->second.rfind('/') + 1);
    char real[PATH_MAX];
    std::string link = "/sys/class/tty/" + name + "/device";
    if (!realpath(link.c_str(), real)) return {};
    std::string dir = real;
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
      std::ifstream product(dir + "/product");
      std::string text;
      if (product && std::getline(product, text) && !text.empty()) return text;
      dir = dir.substr(0, dir.rfind('/'));
    }
#else
    (void)port;
#endif
    return {};
  }

  int PortByName(std::string_view name) override {
    for (const auto& [n, path] : paths_)
      if (path == name || PortName(n) == name) return n;
    return 0;
  }

  int SerialOpen(int port) override {
    auto it = paths_.find(port);
    if (port <= 0 || it == paths_.end()) return kErrArg;
    // A port that was lost is never closed by its user (the close call needs a port
    // that answers), so it is let go here, and the device can be opened again.
    if (fd_ >= 0 && SerialProbe(port_) == kErrLost) SerialClose(port_);
    if (fd_ >= 0) return kErrBusy;
    int fd = ::open(it->second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY ? kErrBusy : kErrFail;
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
    if (it->second.rfind("/dev/ttyS", 0) == 0 && ioctl(fd, TIOCGSERIAL, &info) == 0 &&
        info.type == PORT_UNKNOWN) {
      ::close(fd);
      return kErrNoDevice;
    }
#endif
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
    return kOk;
  }

  int SerialClose(int port) override {
    if (!IsOpen(port)) return kErrArg;
    // Give the port back as it was found.
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    port_ = 0;
    return kOk;
  }

  int SerialProbe(int port) override {
    if (!IsOpen(port)) return kErrArg;
    // A read of a vanished device returns 0 just like an idle line; only poll tells.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return kErrFail;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return kErrLost;
    return kOk;
  }

  int SerialControlA(int port, int value) override {
    return SetModemLine(port, TIOCM_DTR, value);
  }
  int SerialControlB(int port, int value) override {
    return SetModemLine(port, TIOCM_RTS, value);
  }

  int SerialSetParams(int port, int baudCode, int mode) override {
    if (!IsOpen(port)) return kErrArg;
    auto s = DecodeSettings(baudCode, mode);
    if (!s) return kErrArg;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return kErrFail;
    cfsetispeed(&t, SpeedOf(s->baud));
    cfsetospeed(&t, SpeedOf(s->baud));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[s->dataBits - 5];
    if (s->stopBits == 2) t.c_cflag |= CSTOPB;
    if (s->parity != 'N') t.c_cflag |= PARENB;
    if (s->parity == 'O') t.c_cflag |= PARODD;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return kErrFail;
    return kOk;
  }

  int SerialFlush(int port, int what) override {
    if (!IsOpen(port)) return kErrArg;
    static constexpr int kQueues[] = {TCIFLUSH, TCOFLUSH, TCIOFLUSH};
    if (what < 0 || what > 2) return kErrArg;
    return tcflush(fd_, kQueues[what]) == 0 ? kOk : kErrFail;
  }

  int SerialWrite(int port, const void* bytes, int count) override {
    if (!IsOpen(port) || count < 0) return kErrArg;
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
        return errno == EIO ? kErrLost : kErrFail;
      // The driver's buffer is full: wait for room, without spinning.
      pollfd pfd{fd_, POLLOUT, 0};
      poll(&pfd, 1, kIdleSliceMs);
      if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return kErrLost;
      Idle();
      if (NowMs() - lastProgress > kStallMs) return kErrStalled;
    }
    if (!WaitSent()) return kErrStalled;
    return sent;
  }

  int SerialRead(int port, void* buffer, int size) override {
    if (!IsOpen(port) || size < 0) return kErrArg;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, static_cast<std::size_t>(size));
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return errno == EIO ? kErrLost : kErrFail;
    }
  }

 private:
  bool IsOpen(int port) const {
    return fd_ >= 0 && port == port_ && port > 0;
  }

  int Number(const std::string& path) {
    for (const auto& [n, p] : paths_)
      if (p == path) return n;
    if (next_ > kMaxPort) return 0;
    paths_[next_] = path;
    return next_++;
  }

  int SetModemLine(int port, int line, int value) {
    if (!IsOpen(port)) return kErrArg;
    // Pseudo-terminals have no modem lines; that is no failure of theirs.
    if (ioctl(fd_, value ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY && errno != EINVAL)
      return kErrFail;
    return kOk;
  }

  // Returns once the bytes have left the port, so that a pause that follows starts when
  // the data is on the wire. Keeps the window painted while a slow line drains.
  bool WaitSent() {
#ifdef TIOCOUTQ
    int lastQueued = INT_MAX;
    int lastProgress = NowMs();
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
      usleep(1000);
    }
#endif
    tcdrain(fd_);
    return true;
  }

  std::map<int, std::string> paths_;
  int next_ = 1;
  int fd_ = -1;
  int port_ = 0;
  termios saved_{};
};

}  // namespace

void AddUserPort(const std::string& path) {
  auto& ports = UserPorts();
  if (std::find(ports.begin(), ports.end(), path) == ports.end()) ports.push_back(path);
  SystemLibrary().Rescan();
}

SerialLibrary& SystemLibrary() {
  static PosixSerial library;
  return library;
}

}  // namespace serial
