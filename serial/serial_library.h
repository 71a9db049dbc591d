// The serial layer: nine operations on ports named by number, with the codes below.
// Results: 0 or a byte count on success, a negative SerialError on failure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

enum SerialError : int {
  kOk = 0,
  kErrArg = -1,       // no such port number, or the port is not the one open: a caller's bug
  kErrFail = -2,      // the system refused; errno / GetLastError tells why
  kErrBusy = -3,      // another program holds the port, or another port is open here
  kErrNoDevice = -4,  // the name exists but no device answers behind it
  kErrLost = -5,      // the device went away while open
  kErrStalled = -6,   // the line took no byte for too long
};

// Baud-rate codes of SerialSetParams. 8 and 11 are not used.
struct BaudCode {
  int baud;
  int code;
};
inline constexpr BaudCode kBaudCodes[] = {{1200, 7},   {2400, 9},    {4800, 10},
                                          {9600, 12},  {19200, 13},  {38400, 14},
                                          {57600, 15}, {115200, 16}, {230400, 17}};

// The mode value is data bits | stop bits | parity.
inline constexpr int kDataBitsCodes[] = {0, 1, 2, 3};  // 5, 6, 7, 8 data bits
inline constexpr int kStopBitsCodes[] = {0, 4};        // 1, 2 stop bits
inline constexpr int kParityCodes[] = {0, 8, 24};      // none, odd, even
inline constexpr int kDataBitsMask = 3;
inline constexpr int kStopBitsMask = 4;
inline constexpr int kParityMask = 24;

// SerialFlush: what to drop.
inline constexpr int kFlushInput = 0;
inline constexpr int kFlushOutput = 1;
inline constexpr int kFlushBoth = 2;

inline constexpr int kMaxPort = 254;

// The baud rate a code names, or 0.
int BaudOfCode(int code);
// The code of a baud rate, or -1.
int CodeOfBaud(int baud);

struct LineSettings {
  int baud = 115200;
  int dataBits = 8;   // 5..8
  int stopBits = 1;   // 1, 2
  char parity = 'N';  // 'N', 'O', 'E'
};
// Codes of settings, or nullopt when a value is not one the lists offer.
struct Codes {
  int baudCode;
  int mode;
};
std::optional<Codes> EncodeSettings(const LineSettings& s);
std::optional<LineSettings> DecodeSettings(int baudCode, int mode);

class SerialLibrary {
 public:
  virtual ~SerialLibrary() = default;

  // 0 = open. Port 0 never opens; one port is open at a time.
  virtual int SerialOpen(int port) = 0;
  virtual int SerialClose(int port) = 0;
  // Negative once the port is lost (device gone, far end of a pseudo-terminal closed).
  virtual int SerialProbe(int port) = 0;
  // With 0: drops DTR (A) and RTS (B), so that a board wired to those lines for reset
  // or boot selection is neither held in reset nor kept in its boot loader; with 1,
  // raises it.
  virtual int SerialControlA(int port, int value) = 0;
  virtual int SerialControlB(int port, int value) = 0;
  virtual int SerialSetParams(int port, int baudCode, int mode) = 0;
  virtual int SerialFlush(int port, int what) = 0;
  // Sends every byte and returns once they have left the port: the count, or negative.
  virtual int SerialWrite(int port, const void* bytes, int count) = 0;
  // Never waits: what has arrived, at most `size` bytes; the rest stays for the next call.
  virtual int SerialRead(int port, void* buffer, int size) = 0;

  // Looks for devices again; the numbers given earlier stay with their devices.
  virtual void Rescan() {}
  // The name the port list shows for a port.
  virtual std::string PortName(int port) const;
  // What the system tells of the device (for example a USB adapter's product name).
  virtual std::string PortDescription(int /*port*/) const { return {}; }
  // The number of a port named as the user knows it ("COM3", a device path), or 0.
  virtual int PortByName(std::string_view name);

  // Called while a write waits for the line, so that a window can keep itself painted.
  void SetIdleHook(std::function<void()> hook) { idle_ = std::move(hook); }

 protected:
  void Idle() {
    if (idle_) idle_();
  }

 private:
  std::function<void()> idle_;
};

// The system's serial layer (termios or Win32), created at first use.
SerialLibrary& SystemLibrary();
// Device paths the user names beyond those the scan finds (pseudo-terminals, links).
void AddUserPort(const std::string& path);

}  // namespace serial

namespace serial {

// Sets up a port that has just opened, in the window's order: modem lines dropped, the
// line settings, then both directions flushed. A port that opened is in use whatever
// the setters say; the result of the line settings is returned for a caller that can
// warn, since a port left at the wrong rate looks like a silent board.
// The close rule: a port is closed only when it is one (above 0) and still answers; a
// lost port is left to the layer, which lets it go at the next open.
inline void CloseUnlessLost(SerialLibrary& lib, int port) {
  if (port > 0 && lib.SerialProbe(port) >= 0) lib.SerialClose(port);
}

inline int ConfigureOpenedPort(SerialLibrary& lib, int port, int baudCode, int mode) {
  lib.SerialControlA(port, 0);
  lib.SerialControlB(port, 0);
  const int settings = lib.SerialSetParams(port, baudCode, mode);
  lib.SerialFlush(port, kFlushBoth);
  return settings;
}

}  // namespace serial
