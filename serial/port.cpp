#include "serial/port.h"

namespace serial {

namespace {

std::vector<ListedPort> TryEveryPort(SerialLibrary& lib, bool withBusy) {
  lib.BeginListing();
  // Every number is tried; the number travels with the port, the name is for the user.
  std::vector<ListedPort> ports;
  for (int n = 0; n <= kMaxPort; ++n) {
    const int opened = lib.SerialOpen(n);
    if (opened == 0) {
      lib.SerialClose(n);
      ports.push_back({n, false, 0});
    } else if (withBusy && opened == kErrBusy) {
      ports.push_back({n, true, lib.PortHolder(n)});
    }
  }
  lib.EndListing();
  return ports;
}

}  // namespace

std::vector<int> ListOpenablePorts(SerialLibrary& lib) {
  std::vector<int> numbers;
  for (const ListedPort& p : TryEveryPort(lib, false)) numbers.push_back(p.number);
  return numbers;
}

std::vector<ListedPort> ListPortsWithBusy(SerialLibrary& lib) {
  return TryEveryPort(lib, true);
}

int ConfigureOpenedPort(SerialLibrary& lib, int port, int baudCode, int mode) {
  lib.SerialControlA(port, 0);
  lib.SerialControlB(port, 0);
  const int settings = lib.SerialSetParams(port, baudCode, mode);
  lib.SerialFlush(port, kFlushBoth);
  return settings;
}

int PortLink::Write(std::string_view bytes) {
  if (!lastSent_) return lib_.SerialWrite(port_, bytes.data(), static_cast<int>(bytes.size()));
  // The copy is what goes out, so that a caller may pass a view of its own kept bytes.
  if (bytes.data() != lastSent_->data() || bytes.size() != lastSent_->size())
    lastSent_->assign(bytes.data(), bytes.size());
  return lib_.SerialWrite(port_, lastSent_->data(), static_cast<int>(lastSent_->size()));
}

}  // namespace serial
