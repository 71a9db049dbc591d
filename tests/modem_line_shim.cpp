// Preloaded into a serial server in front of a pseudo-terminal, which has no modem lines and
// (on recent kernels) refuses any frame but 8 data bits without parity: the modem-line and
// break requests are answered as a UART's would be, a frame is taken as a UART takes it (the
// pseudo-terminal is given 8 bits without parity, and reads give back the frame asked for),
// and each request, a flush too, is written to the file TARVO_SHIM_LOG names ("DTR 1", "RTS 0",
// "BREAK 1", "CFLAG 8b0", "FLUSH 2"), so that a test sees what the server was asked to do with
// its line.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The lines a board's UART shows while it is powered and its host is there.
int g_lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

void Log(const char* what, unsigned value, const char* format = "%s %u\n") {
  const char* path = std::getenv("TARVO_SHIM_LOG");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  const int n = std::snprintf(line, sizeof line, format, what, value);
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
  ::close(fd);
}

// The bits of the frame a pseudo-terminal will not keep, as last asked for.
constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR;
tcflag_t g_frame = CS8;

// The frame asked for is kept here and logged; the pseudo-terminal gets one it takes.
void TakeFrame(tcflag_t& cflag) {
  Log("CFLAG", cflag, "%s %x\n");
  g_frame = cflag & kFrame;
  cflag = (cflag & ~kFrame) | CS8;
}
void GiveFrame(tcflag_t& cflag) {
  cflag = (cflag & ~kFrame) | g_frame;
}

// The kernel's termios2, whose first three fields are those of every termios.
struct Termios2 {
  tcflag_t iflag, oflag, cflag, lflag;
  cc_t line;
  cc_t cc[19];
  speed_t ispeed, ospeed;
};
constexpr unsigned long kGet2 = _IOR('T', 0x2A, Termios2);
constexpr unsigned long kSet2 = _IOW('T', 0x2B, Termios2);
constexpr unsigned long kSetW2 = _IOW('T', 0x2C, Termios2);
constexpr unsigned long kSetF2 = _IOW('T', 0x2D, Termios2);

void Change(int bits, bool on) {
  const int before = g_lines;
  g_lines = on ? g_lines | bits : g_lines & ~bits;
  if ((before ^ g_lines) & TIOCM_DTR) Log("DTR", (g_lines & TIOCM_DTR) != 0);
  if ((before ^ g_lines) & TIOCM_RTS) Log("RTS", (g_lines & TIOCM_RTS) != 0);
}

}  // namespace

extern "C" int tcsetattr(int fd, int when, const termios* t) {
  using Real = int (*)(int, int, const termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  termios copy = *t;
  TakeFrame(copy.c_cflag);
  return real(fd, when, &copy);
}

// A test waits for a client's purge to have reached the device before the far end says
// anything the purge would throw away.
extern "C" int tcflush(int fd, int queue) {
  using Real = int (*)(int, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcflush"));
  Log("FLUSH", static_cast<unsigned>(queue));
  return real(fd, queue);
}

extern "C" int tcgetattr(int fd, termios* t) {
  using Real = int (*)(int, termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcgetattr"));
  const int r = real(fd, t);
  if (r == 0) GiveFrame(t->c_cflag);
  return r;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  using Real = int (*)(int, unsigned long, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
  if (request == kSet2 || request == kSetW2 || request == kSetF2) {
    Termios2 copy = *static_cast<Termios2*>(arg);
    TakeFrame(copy.cflag);
    return real(fd, request, &copy);
  }
  if (request == TCSETS || request == TCSETSW || request == TCSETSF) {
    Termios2 copy{};
    std::memcpy(&copy, arg, offsetof(Termios2, ispeed));
    TakeFrame(copy.cflag);
    return real(fd, request, &copy);
  }
  if (request == kGet2 || request == TCGETS) {
    const int r = real(fd, request, arg);
    if (r == 0) GiveFrame(static_cast<Termios2*>(arg)->cflag);
    return r;
  }
  switch (request) {
    case TCFLSH:
      Log("FLUSH", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(arg)));
      break;
    case TIOCMGET:
      *static_cast<int*>(arg) = g_lines;
      return 0;
    case TIOCMSET: {
      const int wanted = *static_cast<int*>(arg) & (TIOCM_DTR | TIOCM_RTS);
      Change(TIOCM_DTR | TIOCM_RTS, false);
      Change(wanted, true);
      return 0;
    }
    case TIOCMBIS:
      Change(*static_cast<int*>(arg), true);
      return 0;
    case TIOCMBIC:
      Change(*static_cast<int*>(arg), false);
      return 0;
    case TIOCSBRK:
      Log("BREAK", 1);
      return 0;
    case TIOCCBRK:
      Log("BREAK", 0);
      return 0;
    default:
      break;
  }
  return real(fd, request, arg);
}
