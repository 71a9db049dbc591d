// A serial layer for tests: records every call and plays scripted arrivals.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "serial/serial_library.h"

namespace serial {

class FakeSerial : public SerialLibrary {
 public:
  struct Call {
    std::string op;
    int port;
    int a = 0, b = 0;
    std::string bytes;  // SerialWrite
  };

  // Ports that open; all others fail, with kErrFail or the error given here.
  std::set<int> available;
  std::map<int, int> refusals;
  // The system's list of present ports; none by default, so that a listing tries every number.
  std::optional<std::vector<int>> present;
  // What PortDescription says, by port.
  std::map<int, std::string> descriptions;
  // What PortGroup says of every port.
  std::string group;
  // What PortHolder says of every port.
  int holder = 0;
  // Called with the port before each open is answered: a test changes what the next open
  // finds (a device that settles while it is tried again).
  std::function<void(int port)> onOpen;
  // What SerialSetParams answers.
  int paramsResult = 0;
  // The result of SerialProbe, for the open port. kErrLost: the device has gone, and the
  // first probe, read, write or wait that finds it so lets the port go.
  int probeResult = 0;
  // Chunks that each read hands out in turn (a read takes at most `size` bytes of the
  // front chunk; the rest stays in front).
  std::deque<std::string> arrivals;
  // Answers to a write: called with the written bytes after the call is recorded.
  std::function<void(const std::string&)> onWrite;
  // Called before every read is played: a test looks at the window while its caller waits.
  std::function<void()> onRead;
  // Called when a wait finds nothing to read, with the time it would have waited: a test
  // moves its clock here, and may let something arrive.
  std::function<void(int ms)> onWait;
  // Rates that SerialSetRate refuses, each with the words it gives for the refusal, as an
  // adapter refuses a rate it cannot make.
  std::map<int, std::string> refusedRates;
  // The input lines the far end holds (SerialLibrary::kCts ...), and a device that has none:
  // then the three modem-line calls answer kErrNoModemLines, as a pseudo-terminal does.
  int modemInputs = 0;
  bool noModemLines = false;
  // Modes (SerialSetParams' mode value) that both setters refuse, each with the words that
  // SerialSetRate gives, as an adapter refuses a frame or a flow control it cannot make.
  std::map<int, std::string> refusedModes;
  std::vector<Call> calls;
  std::vector<std::string>* trace = nullptr;

  std::vector<std::string> Writes() const;
  int CountOf(const std::string& op) const;

  int SerialOpen(int port) override;
  int SerialClose(int port) override;
  int SerialProbe(int port) override;
  int SerialControlA(int port, int value) override;
  int SerialControlB(int port, int value) override;
  int SerialSetParams(int port, int baudCode, int mode) override;
  int SerialFlush(int port, int what) override;
  int SerialWrite(int port, const void* bytes, int count) override;
  int SerialRead(int port, void* buffer, int size) override;
  int SerialWaitInput(int port, int timeoutMs) override;
  int SerialSetRate(int port, int baud, int mode, std::string& why) override;
  // Recorded as "SerialSendBreak" and "SerialSetModemLine" (a: 0 DTR, 1 RTS; b: on).
  int SerialSendBreak(int port) override;
  int SerialSetModemLine(int port, ModemLine line, bool on) override;
  // Recorded as "SerialModemLines"; answers `modemInputs` for the open port.
  int SerialModemLines(int port) override;
  std::string PortGroup(int) const override { return group; }
  int PortHolder(int) override { return holder; }
  std::optional<std::vector<int>> PresentPorts() override { return present; }
  // Set by a test when a device arrives or leaves; taken by the next DevicesChanged.
  bool devicesChanged = false;
  bool DevicesChanged() override { return std::exchange(devicesChanged, false); }
  std::string PortDescription(int port) const override { return Said(descriptions, port); }

  // What PortStableName and PortSerialNumber say, by port.
  std::map<int, std::string> stableNames;
  std::map<int, std::string> serialNumbers;
  std::string PortStableName(int port) const override { return Said(stableNames, port); }
  std::string PortSerialNumber(int port) const override { return Said(serialNumbers, port); }

  int openPort = 0;

 private:
  static std::string Said(const std::map<int, std::string>& table, int port) {
    auto it = table.find(port);
    return it == table.end() ? std::string() : it->second;
  }
  void Record(Call c);
  bool FindLoss(int port);
  int ModemLineAnswer(int port, int lines);
};

}  // namespace serial
