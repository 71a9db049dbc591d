/*
 * Default behaviour for layers that don't override these methods: names and probing built on the
 * virtual calls, and refusals for line controls a layer lacks.
 */
#include "serial/serial_library.h"

#include <climits>
#include <cstdio>

namespace serial {

std::string SerialLibrary::PortName(int port) const {
  // Room for any int: "COM-2147483648" takes 14 characters and the terminator.
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", port);
  return name;
}

std::vector<int> SerialLibrary::TryOpen(const std::vector<int>& ports) {
  std::vector<int> results;
  results.reserve(ports.size());
  for (int n : ports) {
    const int opened = SerialOpen(n);
    // Closed before the next open, since only one port may be open at a time.
    if (opened == kOk) SerialClose(n);
    results.push_back(opened);
  }
  return results;
}

int SerialLibrary::PortByName(std::string_view name) {
  // Asks the virtual PortName, so a layer with its own names is searched by those.
  for (int n = 1; n <= kMaxPort; ++n)
    if (PortName(n) == name) return n;
  return 0;
}

int SerialLibrary::SerialWaitInputOr(int port, const std::vector<std::intptr_t>&, int timeoutMs) {
  return SerialWaitInput(port, timeoutMs < 0 ? INT_MAX : timeoutMs);
}

int SerialLibrary::SerialSendBreak(int) {
  return kErrNoModemLines;
}

int SerialLibrary::SerialSetModemLine(int, ModemLine, bool) {
  return kErrNoModemLines;
}

int SerialLibrary::SerialModemLines(int) {
  return kErrNoModemLines;
}

}  // namespace serial
