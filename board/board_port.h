// The virtual board in-process: the board model behind a port of a serial layer of its own,
// named "虚拟开发板", for a program that has no pseudo-terminals or wants no device (the
// window's --demo, tarvo-cli demo on Windows). Nothing of it exists until a program makes one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_model.h"
#include "serial/port_router.h"
#include "serial/serial_library.h"

namespace board {

// The board's port: past every number the system's layer gives, so that it is listed last.
inline constexpr int kBoardPort = serial::kMaxPort + 1;
inline constexpr std::string_view kBoardPortName = "虚拟开发板";  // code page 936, as listed

// A serial layer with one port, the board's. The board runs from the layer's making to its
// end, as a board on a desk runs whether a host listens or not: what it says while the port
// is closed is lost.
class BoardPort : public serial::SerialLibrary {
 public:
  explicit BoardPort(BoardOptions options = {});
  ~BoardPort() override;

  std::string lastImage() const { return model_.lastImage(); }
  std::vector<std::string> commands() const { return model_.commands(); }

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
  // The wire has no modem lines: the board neither drives nor watches any.
  int SerialSendBreak(int port) override { return WithoutModemLines(port); }
  int SerialSetModemLine(int port, ModemLine, bool) override { return WithoutModemLines(port); }
  int SerialModemLines(int port) override { return WithoutModemLines(port); }
  std::optional<std::vector<int>> PresentPorts() override { return std::vector<int>{kBoardPort}; }
  std::string PortName(int port) const override;
  int PortByName(std::string_view name) override;

 private:
  // Both ends of the line, each direction a queue; the host's calls and the board's thread
  // meet under one lock.
  class Wire : public BoardLine {
   public:
    int Receive(char* buffer, int size, int timeoutMs) override;
    void Send(std::string_view bytes) override;
    void HangUp() override;

    std::mutex mutex;
    std::condition_variable toBoardReady, toHostReady;
    std::string toBoard, toHost;
    bool open = false, hungUp = false;
  };
  // kOk while `port` is the board's and open, else the error to answer; `lock` holds the wire.
  int Check(int port, const std::unique_lock<std::mutex>& lock) const;
  // kErrNoModemLines for the open port, as a pseudo-terminal answers; lost once the board
  // hung up.
  int WithoutModemLines(int port);

  Wire wire_;
  BoardModel model_;
};

// The system's serial layer with the board's port beside it: every call goes to the layer
// whose port it names, and a listing takes the system's ports, then the board's.
class WithBoardPort : public serial::PortRouter {
 public:
  WithBoardPort(serial::SerialLibrary& system, BoardOptions options = {});

  BoardPort& board() { return board_; }

  int PortByName(std::string_view name) override;
  void SetIdleHook(std::function<void()> hook) override;

 protected:
  std::vector<int> ListedBeside() const override { return {kBoardPort}; }
  serial::SerialLibrary& Of(int port) const override {
    return port == kBoardPort ? static_cast<serial::SerialLibrary&>(board_) : system_;
  }
  serial::SerialLibrary& System() const override { return system_; }

 private:
  serial::SerialLibrary& system_;
  mutable BoardPort board_;
};

}  // namespace board
