#include "serial/port.h"

namespace serial {

std::vector<int> ListOpenablePorts(SerialLibrary& lib) {
  lib.Rescan();
  // Every number is tried; the number travels with the port, the name is for the user.
  std::vector<int> ports;
  for (int n = 0; n <= kMaxPort; ++n) {
    if (lib.SerialOpen(n) != 0) continue;
    lib.SerialClose(n);
    ports.push_back(n);
  }
  return ports;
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
