// A serial layer made of others: each call that names a port goes to the layer that holds
// that port, and the rest (listing, the system's lists) to the one named the system's. The
// layers that put ports of their own beside the system's (the in-program board, the network
// ports) say only which layer holds which port. Errors: those of the layer called.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_library.h"

namespace serial {

class PortRouter : public SerialLibrary {
 public:
  int SerialOpen(int port) override { return Of(port).SerialOpen(port); }
  int SerialClose(int port) override { return Of(port).SerialClose(port); }
  int SerialProbe(int port) override { return Of(port).SerialProbe(port); }
  int SerialControlA(int port, int value) override { return Of(port).SerialControlA(port, value); }
  int SerialControlB(int port, int value) override { return Of(port).SerialControlB(port, value); }
  int SerialSetParams(int port, int baudCode, int mode) override {
    return Of(port).SerialSetParams(port, baudCode, mode);
  }
  int SerialFlush(int port, int what) override { return Of(port).SerialFlush(port, what); }
  int SerialWrite(int port, const void* bytes, int count) override {
    return Of(port).SerialWrite(port, bytes, count);
  }
  int SerialRead(int port, void* buffer, int size) override {
    return Of(port).SerialRead(port, buffer, size);
  }
  int SerialWaitInput(int port, int timeoutMs) override {
    return Of(port).SerialWaitInput(port, timeoutMs);
  }
  int SerialSetRate(int port, int baud, int mode, std::string& why) override {
    return Of(port).SerialSetRate(port, baud, mode, why);
  }
  int SerialWaitInputOr(int port, const std::vector<std::intptr_t>& also, int timeoutMs) override {
    return Of(port).SerialWaitInputOr(port, also, timeoutMs);
  }
  int SerialSendBreak(int port) override { return Of(port).SerialSendBreak(port); }
  int SerialSetModemLine(int port, ModemLine line, bool on) override {
    return Of(port).SerialSetModemLine(port, line, on);
  }
  int SerialModemLines(int port) override { return Of(port).SerialModemLines(port); }

  void Rescan() override { System().Rescan(); }
  std::vector<std::string> PortsLeftOut() override { return System().PortsLeftOut(); }
  // The system's ports (every number, where it keeps no list), then those listed beside them.
  std::optional<std::vector<int>> PresentPorts() override;
  // The system's ports are tried together, as the system's layer tries them (each on a thread
  // of its own where an open may hang); those beside them one by one.
  std::vector<int> TryOpen(const std::vector<int>& ports) override;
  bool DevicesChanged() override { return System().DevicesChanged(); }
  void BeginListing() override { System().BeginListing(); }
  void EndListing() override { System().EndListing(); }
  std::string PortName(int port) const override { return Of(port).PortName(port); }
  std::string PortDescription(int port) const override { return Of(port).PortDescription(port); }
  std::string PortSerialNumber(int port) const override { return Of(port).PortSerialNumber(port); }
  std::string PortStableName(int port) const override { return Of(port).PortStableName(port); }
  int PortByName(std::string_view name) override { return System().PortByName(name); }
  int PortHolder(int port) override { return Of(port).PortHolder(port); }
  std::string PortGroup(int port) const override { return Of(port).PortGroup(port); }
  std::string OpenRefusal(int port) const override { return Of(port).OpenRefusal(port); }
  std::string LineNote(int port) const override { return Of(port).LineNote(port); }
  std::string LineRefusal(int port) const override { return Of(port).LineRefusal(port); }

 protected:
  // The layer that holds `port`.
  virtual SerialLibrary& Of(int port) const = 0;
  virtual SerialLibrary& System() const = 0;
  // The ports listed after the system's, and what a listing's try of one gives.
  virtual std::vector<int> ListedBeside() const { return {}; }
  virtual int TryBeside(int port) { return Of(port).TryOpen({port}).front(); }
};

}  // namespace serial
