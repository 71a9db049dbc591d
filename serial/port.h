// Rules for ports that the window, the command line and the tests share: which ports are
// listed, how a port that has just opened is set up, when a port counts as lost and when
// it is closed, and the one path by which bytes go to an open port.
// Errors: as the serial layer's (negative SerialError), passed through unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_library.h"

namespace serial {

// The numbers of the ports that open now, 0 to kMaxPort in order; each port that opens is
// closed again at once. The layer looks for devices first.
std::vector<int> ListOpenablePorts(SerialLibrary& lib);

// A port of the full listing: one that opens, or one left out because another program holds
// it (kErrBusy) or because this user may not open it (kErrDenied).
struct ListedPort {
  int number = 0;
  int refusal = kOk;       // kOk for a port that opens, else kErrBusy or kErrDenied
  int holder = 0;          // busy: the holding process, where the system says it; else 0
  std::string holderName;  // busy: the program that process runs (UTF-8), where it is told
  std::string group;       // denied: the group whose members may open it, where there is one

  bool opens() const { return refusal == kOk; }
  bool busy() const { return refusal == kErrBusy; }
  bool operator==(const ListedPort&) const = default;
};
// ListOpenablePorts, with the ports left out as busy or denied among them, in the same order.
std::vector<ListedPort> ListAllPorts(SerialLibrary& lib);

// In English, for a terminal or a log: the process that holds a port, "process 1234, minicom"
// (the name where the system tells it); empty for no process known.
std::string HolderText(int holder, const std::string& holderName);
// The same, with the name looked up now.
std::string HolderText(int holder);
// In English: what a user who may not open a device of `group` does about it; empty for no
// group.
std::string JoinGroupText(const std::string& group);

// Runs `open` for every port of `ports` at once, each on a thread of its own, and waits at
// most `deadlineMs` for them all: their results in the order of `ports`, kErrStalled for an
// open that has not returned by then. Such an open finishes on its own thread, which `open`
// must allow (it may outlive the call).
std::vector<int> OpenAllWithDeadline(const std::vector<int>& ports, std::function<int(int)> open,
                                     int deadlineMs);

// Sets up a port that has just opened: modem lines dropped, the line settings, then both
// directions flushed. Returns the result of the line settings, since a port left at the
// wrong rate looks like a silent board; the port is in use whatever the setters say.
int ConfigureOpenedPort(SerialLibrary& lib, int port, int baudCode, int mode);
// The same for a rate that no code names: SerialSetRate in place of SerialSetParams. A rate
// the system or the adapter refuses comes back negative, with the system's words in `why`.
int ConfigureOpenedPortAtRate(SerialLibrary& lib, int port, int baud, int mode, std::string& why);

// The port check: an open port whose probe is negative is lost.
inline bool IsLost(SerialLibrary& lib, int port) {
  return lib.SerialProbe(port) < 0;
}

// A port is closed only when it is one (above 0) and still answers; a lost port is left to
// the layer, which lets it go at the next open.
inline void CloseUnlessLost(SerialLibrary& lib, int port) {
  if (port > 0 && !IsLost(lib, port)) lib.SerialClose(port);
}

// An open port as the units see it. Every outgoing byte goes through Write; a caller that
// keeps the last outgoing bytes (the window, in its scratch field) names where.
class PortLink {
 public:
  PortLink(SerialLibrary& lib, int port, std::string* lastSent = nullptr)
      : lib_(lib), port_(port), lastSent_(lastSent) {}

  int Write(std::string_view bytes);
  // Never waits: what has arrived, at most `size` bytes.
  int Read(void* buffer, int size) { return lib_.SerialRead(port_, buffer, size); }
  // Returns as soon as bytes have arrived, or once `timeoutMs` has passed: 1, 0 or negative.
  int WaitInput(int timeoutMs) { return lib_.SerialWaitInput(port_, timeoutMs); }
  bool Lost() { return IsLost(lib_, port_); }

 private:
  SerialLibrary& lib_;
  int port_;
  std::string* lastSent_;
};

}  // namespace serial
