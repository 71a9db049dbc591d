#include "board/board_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "serial/line_settings.h"

namespace board {
namespace {

// How long a host's wait sleeps at most before it lets a window paint again.
constexpr int kIdleSliceMs = 50;

// Moves at most `size` bytes from the front of `from` into `buffer`: their count.
int Take(std::string& from, void* buffer, int size) {
  const std::size_t n = std::min(from.size(), static_cast<std::size_t>(std::max(size, 0)));
  std::memcpy(buffer, from.data(), n);
  from.erase(0, n);
  return static_cast<int>(n);
}

}  // namespace

int BoardPort::Wire::Receive(char* buffer, int size, int timeoutMs) {
  std::unique_lock lock(mutex);
  toBoardReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return !toBoard.empty() || hungUp; });
  return Take(toBoard, buffer, size);
}

void BoardPort::Wire::Send(std::string_view bytes) {
  std::lock_guard lock(mutex);
  if (!open || hungUp) return;
  toHost.append(bytes);
  toHostReady.notify_all();
}

void BoardPort::Wire::HangUp() {
  std::lock_guard lock(mutex);
  hungUp = true;
  toHostReady.notify_all();
  toBoardReady.notify_all();
}

BoardPort::BoardPort(BoardOptions options) : model_(std::move(options), wire_) {
  model_.Start();
}

BoardPort::~BoardPort() {
  model_.Stop();
}

int BoardPort::Check(int port, const std::unique_lock<std::mutex>&) const {
  if (port != kBoardPort || !wire_.open) return serial::kErrArg;
  return wire_.hungUp ? serial::kErrLost : serial::kOk;
}

int BoardPort::SerialOpen(int port) {
  std::unique_lock lock(wire_.mutex);
  if (port != kBoardPort) return serial::kErrArg;
  if (wire_.open) return serial::kErrBusy;
  // A board that hung up has left the line for good.
  if (wire_.hungUp) return serial::kErrNoDevice;
  wire_.open = true;
  wire_.toBoard.clear();
  wire_.toHost.clear();
  return serial::kOk;
}

int BoardPort::SerialClose(int port) {
  std::unique_lock lock(wire_.mutex);
  if (port != kBoardPort || !wire_.open) return serial::kErrArg;
  wire_.open = false;
  wire_.toHost.clear();
  return serial::kOk;
}

int BoardPort::SerialProbe(int port) {
  std::unique_lock lock(wire_.mutex);
  return Check(port, lock);
}

// The line has no modem lines and no frame of its own: the board hears the host at any rate,
// frame and flow control the tables offer (no byte between the two is ever held back, so flow
// control has nothing to do), and a mode the system's layers would not decode is refused as
// they refuse it.
int BoardPort::SerialControlA(int port, int) {
  return SerialProbe(port);
}

int BoardPort::SerialControlB(int port, int) {
  return SerialProbe(port);
}

int BoardPort::SerialSetParams(int port, int baudCode, int mode) {
  const int state = SerialProbe(port);
  return state == serial::kOk && !serial::DecodeSettings(baudCode, mode) ? serial::kErrArg : state;
}

int BoardPort::SerialSetRate(int port, int baud, int mode, std::string&) {
  const int state = SerialProbe(port);
  return state == serial::kOk && (baud <= 0 || !serial::DecodeMode(baud, mode)) ? serial::kErrArg
                                                                                : state;
}

int BoardPort::WithoutModemLines(int port) {
  const int state = SerialProbe(port);
  return state == serial::kOk ? serial::kErrNoModemLines : state;
}

int BoardPort::SerialFlush(int port, int what) {
  std::unique_lock lock(wire_.mutex);
  if (const int state = Check(port, lock); state != serial::kOk) return state;
  if (what == serial::kFlushInput || what == serial::kFlushBoth) wire_.toHost.clear();
  if (what == serial::kFlushOutput || what == serial::kFlushBoth) wire_.toBoard.clear();
  return serial::kOk;
}

int BoardPort::SerialWrite(int port, const void* bytes, int count) {
  std::unique_lock lock(wire_.mutex);
  if (const int state = Check(port, lock); state != serial::kOk) return state;
  if (count < 0) return serial::kErrArg;
  wire_.toBoard.append(static_cast<const char*>(bytes), static_cast<std::size_t>(count));
  wire_.toBoardReady.notify_all();
  return count;
}

int BoardPort::SerialRead(int port, void* buffer, int size) {
  std::unique_lock lock(wire_.mutex);
  if (port != kBoardPort || !wire_.open) return serial::kErrArg;
  // What the board said before it hung up is still read, as from a device that went away.
  if (wire_.toHost.empty()) return wire_.hungUp ? serial::kErrLost : 0;
  return Take(wire_.toHost, buffer, size);
}

int BoardPort::SerialWaitInput(int port, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  if (timeoutMs < 0) return serial::kErrArg;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::unique_lock lock(wire_.mutex);
      if (port != kBoardPort || !wire_.open) return serial::kErrArg;
      const Clock::time_point slice =
          std::min(end, Clock::now() + std::chrono::milliseconds(kIdleSliceMs));
      wire_.toHostReady.wait_until(lock, slice,
                                   [&] { return !wire_.toHost.empty() || wire_.hungUp; });
      if (!wire_.toHost.empty()) return 1;
      if (wire_.hungUp) return serial::kErrLost;
    }
    if (Clock::now() >= end) return 0;
    Idle();
  }
}

std::string BoardPort::PortName(int port) const {
  return port == kBoardPort ? std::string(kBoardPortName) : SerialLibrary::PortName(port);
}

int BoardPort::PortByName(std::string_view name) {
  return name == kBoardPortName ? kBoardPort : 0;
}

WithBoardPort::WithBoardPort(serial::SerialLibrary& system, BoardOptions options)
    : system_(system), board_(std::move(options)) {}

int WithBoardPort::PortByName(std::string_view name) {
  const int board = board_.PortByName(name);
  return board ? board : system_.PortByName(name);
}

void WithBoardPort::SetIdleHook(std::function<void()> hook) {
  system_.SetIdleHook(hook);
  board_.SetIdleHook(hook);
  SerialLibrary::SetIdleHook(std::move(hook));
}

}  // namespace board
