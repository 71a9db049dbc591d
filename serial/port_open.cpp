#include "serial/port_open.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "serial/line_settings.h"
#include "serial/port.h"
#include "system/clock.h"
#include "system/error_text.h"

namespace serial {
namespace {

// How often a port that has just appeared is tried again while it refuses its open.
constexpr std::uint32_t kOpenRetryMs = 50;

// The refusals a device that has only just appeared gives until it settles.
bool Passing(int opened) {
  return opened == kErrDenied || opened == kErrBusy || opened == kErrNoDevice || opened == kErrArg;
}

// Fills in what the user is told of a refused open. Called at once after the open, while the
// system's error is still the open's.
PortOpening Refused(SerialLibrary& lib, int port, int error) {
  PortOpening r;
  r.result = PortOpening::Result::Refused;
  r.port = port;
  r.error = error;
  if (std::string words = port > 0 ? lib.OpenRefusal(port) : std::string(); !words.empty()) {
    r.why = words;
    r.reason = std::move(words);
    return r;
  }
  switch (error) {
    case kErrBusy:
      r.reason = "it is in use by another program";
      r.holder = port > 0 ? lib.PortHolder(port) : 0;
      if (r.holder > 0) r.reason += " (" + HolderText(r.holder) + ')';
      break;
    case kErrNoDevice:
      r.reason = "no serial device answers there";
      break;
    case kErrArg:
      r.reason = "no such port";
      break;
    case kErrDenied:
      r.reason = "permission denied";
      // Refused for lack of rights: the fix is the user's group.
      r.group = port > 0 ? lib.PortGroup(port) : std::string();
      if (!r.group.empty()) r.reason += "; " + JoinGroupText(r.group);
      break;
    default:
      r.reason = sys::LastErrorText();
      break;
  }
  return r;
}

}  // namespace

PortOpening SetUpOpenedLine(SerialLibrary& lib, int port, int baud, int mode) {
  PortOpening r;
  r.port = port;
  // Settings beyond the codes (flow control, mark or space, 1.5 stop bits) may be refused by
  // the adapter, and are then told as a refused rate is.
  if (const int code = CodeOfBaud(baud); code >= 0 && !BeyondWrittenCodes(mode)) {
    if (const int set = ConfigureOpenedPort(lib, port, code, mode); set < 0) {
      r.result = PortOpening::Result::LineNotTaken;
      r.error = set;
      r.why = lib.LineRefusal(port);
    }
    return r;
  }
  const int set = ConfigureOpenedPortAtRate(lib, port, baud, mode, r.why);
  if (set >= 0) return r;
  CloseUnlessLost(lib, port);
  r.result = PortOpening::Result::RateRefused;
  r.error = set;
  // Without the system's words the device went away meanwhile.
  r.reason = r.why.empty() ? "the device did not answer" : r.why;
  return r;
}

PortOpening OpenPortWithLine(SerialLibrary& lib, int port, int baud, int mode) {
  if (const int opened = lib.SerialOpen(port); opened != kOk) return Refused(lib, port, opened);
  return SetUpOpenedLine(lib, port, baud, mode);
}

PortOpening OpenNamedPortWithLine(SerialLibrary& lib, std::string_view name, int baud, int mode,
                                  int graceMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    const int port = lib.PortByName(name);
    const int opened = port > 0 ? lib.SerialOpen(port) : kErrArg;
    if (opened == kOk) return SetUpOpenedLine(lib, port, baud, mode);
    if (!Passing(opened) || std::chrono::steady_clock::now() >= until)
      return Refused(lib, port, opened);
    sys::SystemSleep(kOpenRetryMs);
  }
}

}  // namespace serial
