// The serial layer: nine operations on ports named by number. The line-setting codes are
// in serial/line_settings.h, the rules for listing, checking and closing ports in
// serial/port.h; the system's backends are chosen by the build (posix/, win32/).
// Errors: 0 or a byte count on success, a negative SerialError on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  kErrDenied = -7,    // this user may not open the device; PortGroup names who may
};
// SerialSendBreak, SerialSetModemLine, SerialModemLines: the device has no modem lines and
// sends no break (a pseudo-terminal); nothing is wrong with it otherwise. SerialControlA and
// B, which only drop or raise the lines, take such a device as done (kOk). A device that one
// of the five finds gone is kErrLost, as for a read.
inline constexpr int kErrNoModemLines = -20;

// SerialFlush: what to drop.
inline constexpr int kFlushInput = 0;
inline constexpr int kFlushOutput = 1;
inline constexpr int kFlushBoth = 2;

inline constexpr int kMaxPort = 254;
// The longest a listing waits for the opens of its ports, together.
inline constexpr int kProbeDeadlineMs = 1000;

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

  // Beyond the nine: waits until bytes have arrived or `timeoutMs` has passed, whichever
  // comes first, without taking any. 1 = bytes wait to be read, 0 = the time passed, or
  // negative (kErrLost once the device has gone). A window is kept painted meanwhile.
  virtual int SerialWaitInput(int port, int timeoutMs) = 0;

  // Beyond the nine: SerialSetParams with the rate itself in place of its code, for any rate
  // the system and the adapter take, the codes' own and others (921600, 250000). kOk, or
  // negative with the system's words for the refusal in `why` (UTF-8).
  virtual int SerialSetRate(int port, int baud, int mode, std::string& why) = 0;

  // --- Beyond the nine, for a terminal: one wait for the port and its user together, and
  // the line's controls. ---
  // As SerialWaitInput, and 2 as soon as one of `also` is ready to be read (descriptors on
  // POSIX, waitable handles on Windows), which is left unread. `timeoutMs` -1 waits with no
  // limit. Woken by events only: an idle line costs no turns. The layers without such a wait
  // wait for the port alone.
  virtual int SerialWaitInputOr(int port, const std::vector<std::intptr_t>& also, int timeoutMs);
  // Holds the line at space for a break, about a quarter of a second.
  virtual int SerialSendBreak(int port);
  // Raises (`on`) or drops one modem line, and keeps it so.
  enum class ModemLine { Dtr, Rts };
  virtual int SerialSetModemLine(int port, ModemLine line, bool on);
  // The input lines as they stand now: a set of the bits below, or negative.
  static constexpr int kCts = 1;  // clear to send
  static constexpr int kDsr = 2;  // data set ready
  static constexpr int kDcd = 4;  // data carrier detect
  static constexpr int kRi = 8;   // ring indicator
  virtual int SerialModemLines(int port);

  // Looks for devices again; the numbers given earlier stay with their devices, and are
  // given to others only once their device is gone and no layer of this program holds them.
  virtual void Rescan() {}
  // The devices the last look found present that have no number: all kMaxPort are held or
  // their devices present. By the names the user knows them by; none where the system numbers
  // the ports itself and names none past kMaxPort.
  virtual std::vector<std::string> PortsLeftOut() { return {}; }
  // The ports the system says are present, in ascending order; nothing where the system
  // keeps no such list, and then a listing tries every number.
  virtual std::optional<std::vector<int>> PresentPorts() { return std::nullopt; }
  // Opens each port of `ports` and closes it again at once, touching nothing else: the
  // result of each open, in the same order (kOk for a port that opens). A layer whose opens
  // can hang answers kErrStalled for a port that has not answered within kProbeDeadlineMs.
  virtual std::vector<int> TryOpen(const std::vector<int>& ports);
  // True when devices may have arrived or gone since the last call (or since the first
  // listing, for the first call): a port list is then worth building again. Never waits.
  virtual bool DevicesChanged() { return false; }
  // A listing: BeginListing (which looks for devices again), every number tried in turn, then
  // EndListing. Between the two, the layer may answer from one look at the system.
  virtual void BeginListing() { Rescan(); }
  virtual void EndListing() {}
  // The name the port list shows for a port.
  virtual std::string PortName(int port) const;
  // What the system tells of the device (for example a USB adapter's product name), in
  // UTF-8; empty where it tells nothing.
  virtual std::string PortDescription(int /*port*/) const { return {}; }
  // The serial number of the device's USB adapter, where the system tells one; empty
  // elsewhere (a built-in port, a pseudo-terminal, an adapter without one).
  virtual std::string PortSerialNumber(int /*port*/) const { return {}; }
  // The name that stays with the device whatever node or number it is given next time (on
  // Linux its /dev/serial/by-id link, made from the adapter's vendor, model and serial
  // number), where the system has one; empty elsewhere.
  virtual std::string PortStableName(int /*port*/) const { return {}; }
  // The number of a port named as the user knows it ("COM3", a device path), or 0.
  virtual int PortByName(std::string_view name);
  // The process that holds a busy port, where the system says it; 0 when not known.
  virtual int PortHolder(int /*port*/) { return 0; }
  // The group whose members may open the port, where the system has one; empty elsewhere.
  virtual std::string PortGroup(int /*port*/) const { return {}; }
  // Why the last open of `port` was refused, in words (UTF-8), where the layer knows better
  // than the system's last error (a network server's answer, the host's reason); empty
  // elsewhere.
  virtual std::string OpenRefusal(int /*port*/) const { return {}; }
  // Said once when an open port's line has been set: that its settings are not this
  // program's to set (a network port that carries bytes alone), in words; empty elsewhere.
  virtual std::string LineNote(int /*port*/) const { return {}; }
  // Why the open port's line was last refused, in words (UTF-8), where the layer has them
  // although the setter gives only a code (a network server that confirmed other settings);
  // empty elsewhere.
  virtual std::string LineRefusal(int /*port*/) const { return {}; }

  // Called while a write waits for the line, so that a window can keep itself painted. A layer
  // made of others passes it on to them.
  virtual void SetIdleHook(std::function<void()> hook) { idle_ = std::move(hook); }

 protected:
  void Idle() {
    if (idle_) idle_();
  }

 private:
  std::function<void()> idle_;
};

// The system's serial layer (termios or Win32), created at first use.
SerialLibrary& SystemLibrary();
// Device paths the user names beyond those the scan finds (pseudo-terminals, links); on
// Windows COM names ("COM9") beyond the system's list, which a virtual port driver may leave
// without its ports. False when nothing is there now; it is kept all the same, and listed once
// it opens (a Windows name that is no COM number is not kept).
bool AddUserPort(const std::string& path);
// A serial layer of its own beside the system's, with the port numbers the system's layer
// gives now: a program that holds several ports at once takes one for each port, each used
// by one thread.
std::unique_ptr<SerialLibrary> NewSystemLibrary();

}  // namespace serial
