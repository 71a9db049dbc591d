// The serial layer on Win32: port n is COMn, and reads return at once through the comm
// time-outs.
#include <windows.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include "serial/line_settings.h"
#include "serial/serial_library.h"

namespace serial {
namespace {

constexpr DWORD kStallMs = 10000;
constexpr DWORD kIdleSliceMs = 20;

class Win32Serial : public SerialLibrary {
 public:
  int SerialOpen(int port) override {
    if (port <= 0 || port > kMaxPort) return kErrArg;
    if (handle_ != INVALID_HANDLE_VALUE) return kErrBusy;
    wchar_t name[32];
    swprintf(name, 32, L"\\\\.\\COM%d", port);
    HANDLE h =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_ACCESS_DENIED ? kErrBusy : kErrFail;
    GetCommState(h, &saved_);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;  // return at once with what has arrived
    t.WriteTotalTimeoutConstant = kStallMs;
    SetCommTimeouts(h, &t);
    timeouts_ = t;
    pending_ = false;
    handle_ = h;
    port_ = port;
    return kOk;
  }

  int SerialClose(int port) override {
    if (!IsOpen(port)) return kErrArg;
    SetCommState(handle_, &saved_);
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    port_ = 0;
    return kOk;
  }

  int SerialProbe(int port) override {
    if (!IsOpen(port)) return kErrArg;
    DWORD errors = 0;
    COMSTAT stat{};
    return ClearCommError(handle_, &errors, &stat) ? kOk : kErrLost;
  }

  int SerialControlA(int port, int value) override {
    if (!IsOpen(port)) return kErrArg;
    return EscapeCommFunction(handle_, value ? SETDTR : CLRDTR) ? kOk : kErrFail;
  }
  int SerialControlB(int port, int value) override {
    if (!IsOpen(port)) return kErrArg;
    return EscapeCommFunction(handle_, value ? SETRTS : CLRRTS) ? kOk : kErrFail;
  }

  int SerialSetParams(int port, int baudCode, int mode) override {
    if (!IsOpen(port)) return kErrArg;
    auto s = DecodeSettings(baudCode, mode);
    if (!s) return kErrArg;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return kErrFail;
    dcb.BaudRate = static_cast<DWORD>(s->baud);
    dcb.ByteSize = static_cast<BYTE>(s->dataBits);
    dcb.StopBits = s->stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = s->parity == 'O' ? ODDPARITY : s->parity == 'E' ? EVENPARITY : NOPARITY;
    dcb.fParity = s->parity != 'N';
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    return SetCommState(handle_, &dcb) ? kOk : kErrFail;
  }

  int SerialFlush(int port, int what) override {
    if (!IsOpen(port)) return kErrArg;
    static constexpr DWORD kFlags[] = {PURGE_RXCLEAR, PURGE_TXCLEAR, PURGE_RXCLEAR | PURGE_TXCLEAR};
    if (what < 0 || what > 2) return kErrArg;
    if (what != kFlushOutput) pending_ = false;
    return PurgeComm(handle_, kFlags[what]) ? kOk : kErrFail;
  }

  int SerialWrite(int port, const void* bytes, int count) override {
    if (!IsOpen(port) || count < 0) return kErrArg;
    const auto* p = static_cast<const char*>(bytes);
    int sent = 0;
    while (sent < count) {
      DWORD put = 0;
      DWORD slice = static_cast<DWORD>(count - sent);
      if (slice > 4096) slice = 4096;  // lets the window repaint between slices
      if (!WriteFile(handle_, p + sent, slice, &put, nullptr)) return kErrLost;
      if (put == 0) return kErrStalled;
      sent += static_cast<int>(put);
      Idle();
    }
    FlushFileBuffers(handle_);
    return sent;
  }

  // Device names ignore case here: "com5" is COM5, as everywhere else on this system.
  int PortByName(std::string_view name) override {
    if (name.size() < 4 || name.size() > 6) return 0;
    for (int i = 0; i < 3; ++i)
      if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
    int n = 0;
    for (char c : name.substr(3)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return name[3] != '0' && n >= 1 && n <= kMaxPort ? n : 0;
  }

  int SerialRead(int port, void* buffer, int size) override {
    if (!IsOpen(port) || size < 0) return kErrArg;
    auto* out = static_cast<char*>(buffer);
    int taken = 0;
    if (pending_ && size > 0) {  // the byte a wait took off the line comes first
      out[0] = pendingByte_;
      pending_ = false;
      taken = 1;
    }
    DWORD got = 0;
    if (!ReadFile(handle_, out + taken, static_cast<DWORD>(size - taken), &got, nullptr))
      return taken ? taken : kErrLost;
    return taken + static_cast<int>(got);
  }

  // A handle opened without overlapped I/O cannot wait for a comm event with a deadline; a
  // read of one byte under time-outs that return with the first byte can. That byte is kept
  // for the next read.
  int SerialWaitInput(int port, int timeoutMs) override {
    if (!IsOpen(port) || timeoutMs < 0) return kErrArg;
    if (pending_) return 1;
    // Timed on the steady clock (the performance counter): GetTickCount moves in steps of
    // the system tick, 15.6 ms by default, and would end the wait that much early or late.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      DWORD errors = 0;
      COMSTAT stat{};
      if (!ClearCommError(handle_, &errors, &stat)) return kErrLost;
      if (stat.cbInQue > 0) return 1;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      DWORD slice = static_cast<DWORD>(left.count());
      if (slice > kIdleSliceMs) slice = kIdleSliceMs;  // lets the window repaint
      COMMTIMEOUTS wait = timeouts_;
      wait.ReadIntervalTimeout = MAXDWORD;
      wait.ReadTotalTimeoutMultiplier = MAXDWORD;
      wait.ReadTotalTimeoutConstant = slice;
      SetCommTimeouts(handle_, &wait);
      DWORD got = 0;
      const BOOL read = ReadFile(handle_, &pendingByte_, 1, &got, nullptr);
      SetCommTimeouts(handle_, &timeouts_);
      if (!read) return kErrLost;
      if (got == 1) {
        pending_ = true;
        return 1;
      }
      Idle();
    }
  }

 private:
  bool IsOpen(int port) const { return handle_ != INVALID_HANDLE_VALUE && port == port_; }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int port_ = 0;
  DCB saved_{};
  COMMTIMEOUTS timeouts_{};
  bool pending_ = false;
  char pendingByte_ = 0;
};

}  // namespace

bool AddUserPort(const std::string&) {
  return true;
}

SerialLibrary& SystemLibrary() {
  static Win32Serial library;
  return library;
}

std::unique_ptr<SerialLibrary> NewSystemLibrary() {
  return std::make_unique<Win32Serial>();
}

}  // namespace serial
