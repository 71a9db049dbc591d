// The serial layer on Win32: port n is COMn, and reads return at once through the comm
// time-outs. The ports come from the system's own list (the registry's SERIALCOMM map),
// their descriptions from the Ports device class.
#include <windows.h>
// After windows.h, which they need.
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "serial/device_watcher.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "serial/win32/comm_state.h"
#include "serial/win32/port_names.h"
#include "system/error_text.h"

namespace serial {

void FillDcb(DCB& dcb, const LineSettings& s, bool dtr, bool rts) {
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = static_cast<DWORD>(s.baud);
  dcb.ByteSize = static_cast<BYTE>(s.dataBits);
  // Windows refuses 2 stop bits at 5 data bits; a UART sends 1.5 there, as the 16550 family
  // does when asked for 2 at that size.
  dcb.StopBits = s.stopBits == 1 ? ONESTOPBIT : s.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  switch (s.parity) {
    case 'O':
      dcb.Parity = ODDPARITY;
      break;
    case 'E':
      dcb.Parity = EVENPARITY;
      break;
    case 'M':
      dcb.Parity = MARKPARITY;
      break;
    case 'S':
      dcb.Parity = SPACEPARITY;
      break;
    default:
      dcb.Parity = NOPARITY;
      break;
  }
  dcb.fParity = s.parity != 'N';
  dcb.fBinary = TRUE;
  // The flow control chosen (none unless asked), and the modem lines as last set: with RTS/CTS
  // the driver raises and drops RTS itself.
  const bool handshake = s.flow == Flow::RtsCts;
  const bool xonXoff = s.flow == Flow::XonXoff;
  dcb.fOutxCtsFlow = handshake;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  dcb.fRtsControl = handshake ? RTS_CONTROL_HANDSHAKE
                    : rts     ? RTS_CONTROL_ENABLE
                              : RTS_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = xonXoff;
  dcb.fInX = xonXoff;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  // Flow off again when the driver's buffer is three quarters full, on below a quarter.
  dcb.XonLim = 1024;
  dcb.XoffLim = 1024;
  // Every byte reaches the reader as it came: zero bytes kept, no replacement on a parity
  // error, and a line error never stops the port until it is cleared.
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
}

namespace {

constexpr DWORD kStallMs = 10000;
constexpr DWORD kIdleSliceMs = 20;
// How long a break holds the line, as tcsendbreak's is elsewhere.
constexpr DWORD kBreakMs = 250;

std::wstring DeviceName(int port) {
  wchar_t name[32];
  swprintf(name, 32, L"\\\\.\\COM%d", port);
  return name;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// A string value of a registry key, or empty.
std::wstring RegistryText(HKEY key, const wchar_t* name) {
  wchar_t text[256] = {};
  DWORD type = 0;
  DWORD size = sizeof text - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return text;
}

// The port numbers of the system's list of present serial ports; nothing when the list
// cannot be read. Names that are no COM number (some virtual port drivers name theirs
// freely) are left out: the layer opens ports by number. So are ports numbered past kMaxPort,
// whose names go to `pastTable` when one is given, so that a listing can say it left them out.
std::optional<std::vector<int>> SerialCommPorts(std::vector<std::string>* pastTable = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::vector<int> ports;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameSize = 256;
    wchar_t data[64] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = RegEnumValueW(key, i, name, &nameSize, nullptr, &type,
                                 reinterpret_cast<BYTE*>(data), &dataSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string port = Utf8(data);
    if (const int n = ComNumber(port); n > 0)
      ports.push_back(n);
    else if (pastTable && ComValue(port) > kMaxPort)
      pastTable->push_back(port);
  }
  RegCloseKey(key);
  if (pastTable)
    std::sort(pastTable->begin(), pastTable->end(),
              [](const std::string& a, const std::string& b) { return ComValue(a) < ComValue(b); });
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

// Each present device of the Ports class with its COM number, until `use` returns false.
void ForEachPortDevice(const std::function<bool(HDEVINFO, SP_DEVINFO_DATA&, int)>& use) {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    const int n = ComNumber(Utf8(RegistryText(key, L"PortName")));
    RegCloseKey(key);
    if (n > 0 && !use(set, device, n)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
}

// What the Ports device class says of each present COM port: its friendly name without the
// port's own name ("USB-SERIAL CH340 (COM5)" -> "USB-SERIAL CH340").
std::map<int, std::string> PortDescriptions() {
  std::map<int, std::string> descriptions;
  ForEachPortDevice([&](HDEVINFO set, SP_DEVINFO_DATA& device, int n) {
    for (DWORD property :
         {static_cast<DWORD>(SPDRP_FRIENDLYNAME), static_cast<DWORD>(SPDRP_DEVICEDESC)}) {
      wchar_t text[256] = {};
      if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                            reinterpret_cast<BYTE*>(text),
                                            sizeof text - sizeof(wchar_t), nullptr)) {
        std::string description = WithoutPortName(Utf8(text), n);
        if (!description.empty()) {
          descriptions[n] = std::move(description);
          break;
        }
      }
    }
    return true;
  });
  return descriptions;
}

// The serial number of the USB device above port n: the last part of its instance ID
// ("USB\VID_0403&PID_6001\A50285BI"), where the device has one; Windows makes up an ID
// with "&" in it for a device without.
std::string PortSerialNumberOf(int port) {
  std::string serial;
  ForEachPortDevice([&](HDEVINFO, SP_DEVINFO_DATA& device, int n) {
    if (n != port) return true;
    // The port's own node, then its parents: an adapter's driver may add a node of its own
    // (FTDIBUS\...) between the port and the USB device.
    DEVINST node = device.DevInst;
    for (int up = 0; up < 4; ++up) {
      wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
      if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
      const std::string text = Utf8(id);
      if (text.rfind("USB\\", 0) == 0) {
        const std::string last = text.substr(text.rfind('\\') + 1);
        if (last.find('&') == std::string::npos) serial = last;
        break;
      }
      DEVINST parent = 0;
      if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
      node = parent;
    }
    return false;
  });
  return serial;
}

// Only the open itself: no state read or set, so the modem lines stay as the driver keeps
// them (a driver may still raise DTR on its own open, which no program can prevent).
int ProbeOpen(int port) {
  if (port <= 0 || port > kMaxPort) return kErrArg;
  HANDLE h = CreateFileW(DeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? kErrBusy : kErrFail;
  CloseHandle(h);
  return kOk;
}

// The COM ports the user named beyond the system's list (a virtual port driver may register
// none there), for every layer of the program; each layer may run on a thread of its own.
struct UserPorts {
  std::mutex mutex;
  std::set<int> numbers;
};
UserPorts& TheUserPorts() {
  static UserPorts ports;
  return ports;
}

// The system's list with the user's ports among it, in ascending order.
std::optional<std::vector<int>> WithUserPorts(std::optional<std::vector<int>> present) {
  if (!present) return present;
  UserPorts& user = TheUserPorts();
  std::lock_guard<std::mutex> lock(user.mutex);
  present->insert(present->end(), user.numbers.begin(), user.numbers.end());
  std::sort(present->begin(), present->end());
  present->erase(std::unique(present->begin(), present->end()), present->end());
  return present;
}

class Win32Serial : public SerialLibrary {
 public:
  int SerialOpen(int port) override {
    if (port <= 0 || port > kMaxPort) return kErrArg;
    if (handle_ != INVALID_HANDLE_VALUE) return kErrBusy;
    HANDLE h = CreateFileW(DeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_ACCESS_DENIED ? kErrBusy : kErrFail;
    saved_ = DCB{};
    saved_.DCBlength = sizeof saved_;
    GetCommState(h, &saved_);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // return at once with what has arrived
    t.WriteTotalTimeoutConstant = kStallMs;
    SetCommTimeouts(h, &t);
    timeouts_ = t;
    pending_ = false;
    handle_ = h;
    port_ = port;
    lost_ = 0;
    // Until the lines are set, they are as the driver left them at its open.
    dtr_ = saved_.fDtrControl == DTR_CONTROL_ENABLE;
    rts_ = saved_.fRtsControl == RTS_CONTROL_ENABLE;
    return kOk;
  }

  int SerialClose(int port) override {
    if (port > 0 && port == lost_) {  // already let go when the loss was found
      lost_ = 0;
      return kOk;
    }
    if (!IsOpen(port)) return kErrArg;
    SetCommState(handle_, &saved_);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    port_ = 0;
    return kOk;
  }

  int SerialProbe(int port) override {
    if (!IsOpen(port)) return Closed(port);
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(handle_, &errors, &stat) ? kOk : LetGo();
  }

  int SerialControlA(int port, int value) override {
    if (!IsOpen(port)) return Closed(port);
    dtr_ = value != 0;
    return EscapeCommFunction(handle_, value ? SETDTR : CLRDTR) ? kOk : kErrFail;
  }
  int SerialControlB(int port, int value) override {
    if (!IsOpen(port)) return Closed(port);
    rts_ = value != 0;
    return EscapeCommFunction(handle_, value ? SETRTS : CLRRTS) ? kOk : kErrFail;
  }

  int SerialSetParams(int port, int baudCode, int mode) override {
    if (!IsOpen(port)) return Closed(port);
    auto s = DecodeSettings(baudCode, mode);
    if (!s) return kErrArg;
    std::string why;
    return SetLine(*s, why);
  }

  // The block takes the rate as a number: whether the driver can make it is its own to say.
  int SerialSetRate(int port, int baud, int mode, std::string& why) override {
    if (!IsOpen(port)) return Closed(port);
    auto s = DecodeMode(baud, mode);
    if (!s || baud <= 0) return kErrArg;
    return SetLine(*s, why);
  }

  int SerialFlush(int port, int what) override {
    if (!IsOpen(port)) return Closed(port);
    static constexpr DWORD kFlags[] = {PURGE_RXCLEAR, PURGE_TXCLEAR, PURGE_RXCLEAR | PURGE_TXCLEAR};
    if (what < 0 || what > 2) return kErrArg;
    if (what != kFlushOutput) pending_ = false;
    return PurgeComm(handle_, kFlags[what]) ? kOk : kErrFail;
  }

  int SerialWrite(int port, const void* bytes, int count) override {
    if (!IsOpen(port)) return Closed(port);
    if (count < 0) return kErrArg;
    const auto* p = static_cast<const char*>(bytes);
    int sent = 0;
    while (sent < count) {
      DWORD put = 0;
      DWORD slice = static_cast<DWORD>(count - sent);
      if (slice > 4096) slice = 4096;  // lets the window repaint between slices
      if (!WriteFile(handle_, p + sent, slice, &put, nullptr)) return LetGo();
      if (put == 0) return kErrStalled;
      sent += static_cast<int>(put);
      Idle();
    }
    FlushFileBuffers(handle_);
    return sent;
  }

  // Device names ignore case here: "com5" is COM5, as everywhere else on this system.
  int PortByName(std::string_view name) override { return ComNumber(name); }

  std::optional<std::vector<int>> PresentPorts() override {
    leftOut_.clear();
    return WithUserPorts(SerialCommPorts(&leftOut_));
  }
  std::vector<std::string> PortsLeftOut() override { return leftOut_; }
  std::vector<int> TryOpen(const std::vector<int>& ports) override {
    // The port this layer holds answers busy, as any other program's would, without an open.
    std::vector<int> others;
    for (int n : ports)
      if (!IsOpen(n)) others.push_back(n);
    // A driver can hang an open for seconds (a Bluetooth port whose far end is away): that
    // port is left out of this listing rather than the window kept waiting.
    const std::vector<int> opened = OpenAllWithDeadline(others, ProbeOpen, kProbeDeadlineMs);
    std::vector<int> results;
    std::size_t k = 0;
    for (int n : ports) results.push_back(IsOpen(n) ? kErrBusy : opened[k++]);
    return results;
  }
  void BeginListing() override {
    // Changes are watched from the first listing on: it is what they would make stale.
    if (!watcher_) watcher_ = std::make_unique<DeviceWatcher>();
    descriptions_ = PortDescriptions();
  }
  bool DevicesChanged() override { return watcher_ && watcher_->Changed(); }
  std::string PortDescription(int port) const override {
    auto it = descriptions_.find(port);
    return it == descriptions_.end() ? std::string() : it->second;
  }
  std::string PortSerialNumber(int port) const override { return PortSerialNumberOf(port); }

  int SerialRead(int port, void* buffer, int size) override {
    if (!IsOpen(port)) return Closed(port);
    if (size < 0) return kErrArg;
    auto* out = static_cast<char*>(buffer);
    int taken = 0;
    if (pending_ && size > 0) {  // the byte a wait took off the line comes first
      out[0] = pendingByte_;
      pending_ = false;
      taken = 1;
    }
    DWORD got = 0;
    if (!ReadFile(handle_, out + taken, static_cast<DWORD>(size - taken), &got, nullptr)) {
      const int lost = LetGo();
      return taken ? taken : lost;
    }
    if (taken + static_cast<int>(got) > 0) return taken + static_cast<int>(got);
    // Nothing came: an idle line, or a device that went away, which some drivers read just
    // the same. Telling them apart here lets a caller that only reads stop at once.
    return SerialProbe(port) == kErrLost ? kErrLost : 0;
  }

  // A handle opened without overlapped I/O cannot wait for a comm event with a deadline; a
  // read of one byte under time-outs that return with the first byte can. That byte is kept
  // for the next read.
  int SerialWaitInput(int port, int timeoutMs) override {
    if (!IsOpen(port)) return Closed(port);
    if (timeoutMs < 0) return kErrArg;
    if (pending_) return 1;
    // Timed on the steady clock (the performance counter): GetTickCount moves in steps of
    // the system tick, 15.6 ms by default, and would end the wait that much early or late.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      DWORD errors = 0;
      COMSTAT stat{};
      if (!ClearCommError(handle_, &errors, &stat)) return LetGo();
      if (stat.cbInQue > 0) return 1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      DWORD slice = static_cast<DWORD>(left.count());
      if (slice > kIdleSliceMs) slice = kIdleSliceMs;  // lets the window repaint
      const int got = ReadFirstByte(slice);
      if (got != 0) return got;
      Idle();
    }
  }

  // --- A terminal's wait and line controls ---
  // The port's wait is a read of its first byte; a thread of its own watches `also`, and cuts
  // that read short once one of them is ready.
  int SerialWaitInputOr(int port, const std::vector<std::intptr_t>& also, int timeoutMs) override {
    if (!IsOpen(port)) return Closed(port);
    if (pending_) return 1;
    std::vector<HANDLE> handles;
    for (const std::intptr_t h : also) handles.push_back(reinterpret_cast<HANDLE>(h));
    const auto count = static_cast<DWORD>(handles.size());
    if (count > 0 &&
        WaitForMultipleObjects(count, handles.data(), FALSE, 0) < WAIT_OBJECT_0 + count)
      return 2;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) return LetGo();
    if (stat.cbInQue > 0) return 1;
    // A read's time-out of MAXDWORD means another thing; one short of it is 49 days.
    DWORD wait = timeoutMs < 0 ? MAXDWORD - 1 : static_cast<DWORD>(timeoutMs);
    // Where the system cannot cancel a thread's read, the wait comes back in slices to look.
    if (count > 0 && !CanCancelReads()) wait = std::min<DWORD>(wait, kIdleSliceMs);
    if (count == 0) return ReadFirstByte(wait);
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handles.push_back(done);
    std::thread watcher([&] {
      if (WaitForMultipleObjects(count + 1, handles.data(), FALSE, INFINITE) >=
          WAIT_OBJECT_0 + count)
        return;
      // The read may not have started yet: tried again until it is cut or the wait is over.
      while (!CancelSynchronousIo(self))
        if (WaitForSingleObject(done, 1) == WAIT_OBJECT_0) break;
    });
    // The watcher is stopped before the time-outs are set back: a cancel must hit the read
    // alone.
    const int got = ReadFirstByte(wait, [&] {
      SetEvent(done);
      watcher.join();
    });
    CloseHandle(done);
    CloseHandle(self);
    if (got != 0) return got;
    return WaitForMultipleObjects(count, handles.data(), FALSE, 0) < WAIT_OBJECT_0 + count ? 2 : 0;
  }

  int SerialSendBreak(int port) override {
    if (!IsOpen(port)) return Closed(port);
    if (!SetCommBreak(handle_)) return kErrFail;
    Sleep(kBreakMs);
    return ClearCommBreak(handle_) ? kOk : kErrFail;
  }

  int SerialSetModemLine(int port, ModemLine line, bool on) override {
    return line == ModemLine::Dtr ? SerialControlA(port, on ? 1 : 0)
                                  : SerialControlB(port, on ? 1 : 0);
  }

  // A driver that keeps no modem status (some virtual ports) refuses the request while the
  // device still answers the probe; one that has gone refuses both.
  int SerialModemLines(int port) override {
    if (!IsOpen(port)) return Closed(port);
    DWORD status = 0;
    if (!GetCommModemStatus(handle_, &status))
      return SerialProbe(port) == kErrLost ? kErrLost : kErrNoModemLines;
    return (status & MS_CTS_ON ? kCts : 0) | (status & MS_DSR_ON ? kDsr : 0) |
           (status & MS_RLSD_ON ? kDcd : 0) | (status & MS_RING_ON ? kRi : 0);
  }

 private:
  bool IsOpen(int port) const { return handle_ != INVALID_HANDLE_VALUE && port == port_; }

  // The answer for a port this layer does not hold open: lost if it was the one let go.
  int Closed(int port) const { return port > 0 && port == lost_ ? kErrLost : kErrArg; }

  // The whole block from the settings, the modem lines as last set; a driver that cannot make
  // the rate refuses it here.
  int SetLine(const LineSettings& s, std::string& why) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle_, &dcb)) {
      FillDcb(dcb, s, dtr_, rts_);
      if (SetCommState(handle_, &dcb)) return kOk;
    }
    why = sys::LastErrorText();
    return kErrFail;
  }

  // A device that has gone is let go at once: the handle would keep the name taken (the
  // next open of the same COM port, or of any, would find it busy) and answers nothing
  // any more. The port stays lost for its user until a close or the next open.
  int LetGo() {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    lost_ = port_;
    port_ = 0;
    pending_ = false;
    return kErrLost;
  }

  // Reads one byte into pendingByte_ under time-outs that return with the first byte or after
  // `ms`: 1 when it came, 0 when none did (or the read was cancelled), or kErrLost.
  int ReadFirstByte(DWORD ms, const std::function<void()>& afterRead = nullptr) {
    COMMTIMEOUTS wait = timeouts_;
    wait.ReadIntervalTimeout = MAXDWORD;
    wait.ReadTotalTimeoutMultiplier = MAXDWORD;
    wait.ReadTotalTimeoutConstant = ms;
    SetCommTimeouts(handle_, &wait);
    DWORD got = 0;
    const BOOL read = ReadFile(handle_, &pendingByte_, 1, &got, nullptr);
    const DWORD error = read ? 0 : GetLastError();
    if (afterRead) afterRead();
    SetCommTimeouts(handle_, &timeouts_);
    if (!read) return error == ERROR_OPERATION_ABORTED ? 0 : LetGo();
    pending_ = got == 1;
    return pending_ ? 1 : 0;
  }

  // Whether CancelSynchronousIo works here: with no read to cancel it says ERROR_NOT_FOUND,
  // where a system without it says something else.
  static bool CanCancelReads() {
    static const bool can = [] {
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      const bool found = !CancelSynchronousIo(self) && GetLastError() == ERROR_NOT_FOUND;
      CloseHandle(self);
      return found;
    }();
    return can;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int port_ = 0;
  int lost_ = 0;  // the port let go when it was found lost, until closed or another opens
  bool dtr_ = false, rts_ = false;  // as SerialControlA and B last set them
  DCB saved_{};
  COMMTIMEOUTS timeouts_{};
  bool pending_ = false;
  char pendingByte_ = 0;
  std::map<int, std::string> descriptions_;  // as the last listing found them
  std::vector<std::string> leftOut_;         // as the last look at the present ports found them
  std::unique_ptr<DeviceWatcher> watcher_;   // from the first listing on
};

}  // namespace

bool AddUserPort(const std::string& name) {
  // Ports are opened by number here: a name that is no COM number has nothing to be kept as.
  const int n = ComNumber(name);
  if (n <= 0) return false;
  {
    UserPorts& user = TheUserPorts();
    std::lock_guard<std::mutex> lock(user.mutex);
    user.numbers.insert(n);
  }
  // Whether it is there now: the system has the name, without an open that would move the
  // modem lines; else, where the name is kept out of that table's sight (Wine's own COM links),
  // it opens, or another program holds it. An open the driver hangs says so after the listing's
  // deadline.
  wchar_t target[512];
  const std::wstring dosName = L"COM" + std::to_wstring(n);
  if (QueryDosDeviceW(dosName.c_str(), target, 512) != 0) return true;
  const std::vector<int> opened = OpenAllWithDeadline({n}, ProbeOpen, kProbeDeadlineMs);
  return opened[0] == kOk || opened[0] == kErrBusy || opened[0] == kErrStalled;
}

SerialLibrary& SystemLibrary() {
  static Win32Serial library;
  return library;
}

std::unique_ptr<SerialLibrary> NewSystemLibrary() {
  return std::make_unique<Win32Serial>();
}

}  // namespace serial
