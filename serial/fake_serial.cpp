/*
 * Plays a serial port from fields that a test fills in, with no device behind it. Each call here
 * is recorded before anything else happens, so refused and lost calls show up in the record too.
 * After that a call runs its hook or its loss check, then answers from the scripted results or
 * from the arrivals queue. The open port is the state they share: SerialOpen sets it, and
 * SerialClose or a found loss clears it.
 */
#include "serial/fake_serial.h"

#include <algorithm>
#include <cstring>

namespace serial {

// With a trace set, the call also becomes one line of text: five bytes written to port 3 give
// "SerialWrite 3 5", the count standing in for the bytes. The line must be built before the call
// is moved into the list.
void FakeSerial::Record(Call c) {
  if (trace) {
    // Appended field by field: GCC 12 at -O3 takes `" " + std::to_string(n)` for an
    // overlapping copy (-Wrestrict) and the warning-as-error build stops on it.
    std::string line = c.op;
    const auto field = [&line](auto n) {
      line += ' ';
      line += std::to_string(n);
    };
    field(c.port);
    if (c.op == "SerialWrite") {
      field(c.bytes.size());
    } else if (c.op != "SerialOpen" && c.op != "SerialClose" && c.op != "SerialProbe" &&
               c.op != "SerialModemLines") {
      field(c.a);
      if (c.op == "SerialSetParams" || c.op == "SerialSetRate" || c.op == "SerialSetModemLine")
        field(c.b);
    }
    trace->push_back(line);
  }
  calls.push_back(std::move(c));
}

std::vector<std::string> FakeSerial::Writes() const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.op == "SerialWrite") out.push_back(c.bytes);
  return out;
}

int FakeSerial::CountOf(const std::string& op) const {
  return static_cast<int>(
      std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.op == op; }));
}

int FakeSerial::SerialOpen(int port) {
  Record({"SerialOpen", port});
  // Runs ahead of the checks, so a hook that adds the port to the available set makes this same
  // open succeed.
  if (onOpen) onOpen(port);
  if (port <= 0 || openPort != 0) return kErrFail;
  if (!available.count(port)) return refusals.count(port) ? refusals.at(port) : kErrFail;
  openPort = port;
  return kOk;
}

int FakeSerial::SerialClose(int port) {
  Record({"SerialClose", port});
  if (port == openPort) openPort = 0;
  return kOk;
}

int FakeSerial::SerialProbe(int port) {
  Record({"SerialProbe", port});
  FindLoss(port);
  return probeResult;
}

// Holds for as long as the scripted probe result says lost, so later calls report the loss as
// well, until the test changes it.
bool FakeSerial::FindLoss(int port) {
  if (probeResult != kErrLost) return false;
  // As the system's layers do: a port found lost is let go at once.
  if (port == openPort) openPort = 0;
  return true;
}

int FakeSerial::SerialControlA(int port, int value) {
  Record({"SerialControlA", port, value});
  return kOk;
}

int FakeSerial::SerialControlB(int port, int value) {
  Record({"SerialControlB", port, value});
  return kOk;
}

int FakeSerial::SerialSetParams(int port, int baudCode, int mode) {
  Record({"SerialSetParams", port, baudCode, mode});
  return refusedModes.count(mode) ? kErrFail : paramsResult;
}

int FakeSerial::SerialSetRate(int port, int baud, int mode, std::string& why) {
  Record({"SerialSetRate", port, baud, mode});
  const auto refuse = [&why](const std::map<int, std::string>& refusals, int key) {
    const auto refused = refusals.find(key);
    if (refused == refusals.end()) return false;
    why = refused->second;
    return true;
  };
  // The rate is looked up first: when both are refused, the caller gets the rate's words. On
  // success the text is left untouched.
  return refuse(refusedRates, baud) || refuse(refusedModes, mode) ? kErrFail : kOk;
}

int FakeSerial::SerialFlush(int port, int what) {
  Record({"SerialFlush", port, what});
  return kOk;
}

int FakeSerial::SerialWrite(int port, const void* bytes, int count) {
  std::string data(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
  Record({"SerialWrite", port, count, 0, data});
  if (FindLoss(port)) return kErrLost;
  // The hook can queue the device's reply here, ready for the next read.
  if (onWrite) onWrite(data);
  return count;
}

int FakeSerial::SerialRead(int port, void* buffer, int size) {
  Record({"SerialRead", port, size});
  // Comes before the loss check, so the hook can make this very read find the port gone.
  if (onRead) onRead();
  // As the system's layer does: a read of a port that went away says so.
  if (FindLoss(port)) return kErrLost;
  if (arrivals.empty()) return 0;
  std::string& front = arrivals.front();
  if (front.empty()) {  // a scripted quiet read
    arrivals.pop_front();
    return 0;
  }
  // With "abcde", an empty chunk and "x" queued, reads of size 3 return 3, 2, 0 and 1.
  const int n = std::min<int>(size, static_cast<int>(front.size()));
  std::memcpy(buffer, front.data(), static_cast<std::size_t>(n));
  front.erase(0, static_cast<std::size_t>(n));
  // A used-up chunk has to leave now, or the next read would take it for a quiet one.
  if (front.empty()) arrivals.pop_front();
  return n;
}

int FakeSerial::SerialWaitInput(int port, int timeoutMs) {
  Record({"SerialWaitInput", port, timeoutMs});
  if (FindLoss(port)) return kErrLost;
  if (arrivals.empty() && onWait) onWait(timeoutMs);
  // Looked at again after the hook, which may have queued something. A queued empty chunk counts
  // as input too, though the read that follows returns 0.
  return arrivals.empty() ? 0 : 1;
}

int FakeSerial::ModemLineAnswer(int port, int lines) {
  // Must precede the port comparison: finding the loss clears the open port, and the caller should
  // hear of the loss rather than of a bad argument.
  if (FindLoss(port)) return kErrLost;
  if (port != openPort) return kErrArg;
  return noModemLines ? kErrNoModemLines : lines;
}

int FakeSerial::SerialSendBreak(int port) {
  Record({"SerialSendBreak", port});
  return ModemLineAnswer(port, kOk);
}

int FakeSerial::SerialSetModemLine(int port, ModemLine line, bool on) {
  Record({"SerialSetModemLine", port, line == ModemLine::Dtr ? 0 : 1, on ? 1 : 0});
  return ModemLineAnswer(port, kOk);
}

int FakeSerial::SerialModemLines(int port) {
  Record({"SerialModemLines", port});
  return ModemLineAnswer(port, modemInputs);
}

}  // namespace serial
