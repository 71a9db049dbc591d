// The virtual board on a pseudo-terminal: the board model (board/board_model.h) with the
// master side of a pair as its line, so that any program opens the board as a serial device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board/board_model.h"
#include "board/pty.h"

namespace board {

// How often the board looks whether a host left its port marked exclusive as it died, and how
// long no host must have written first. The look may read every process's descriptors, about a
// second on a machine with 100,000 open, far longer than an exchange: a host that still talks
// is alive, and no host's exchange is ever timed against it.
inline constexpr int kAbandonedLookMs = 250;
inline constexpr int kHostQuietMs = 1000;

class VirtualBoard {
 public:
  explicit VirtualBoard(BoardOptions options = {});
  ~VirtualBoard();
  VirtualBoard(const VirtualBoard&) = delete;
  VirtualBoard& operator=(const VirtualBoard&) = delete;

  // The device path a program opens.
  const std::string& path() const { return pty_.slavePath(); }
  // The board's end of the pair, whose settings are those the program gave the device.
  int lineFd() const { return pty_.master(); }

  // Runs the board on a thread of its own until Stop.
  void Start() { model_.Start(); }
  void Stop() { model_.Stop(); }
  // Runs the board on the calling thread until `stop` turns true.
  void Run(const std::atomic<bool>& stop) { model_.Run(stop); }

  // What has happened so far.
  std::string lastImage() const { return model_.lastImage(); }
  int packetsReceived() const { return model_.packetsReceived(); }
  std::vector<std::string> commands() const { return model_.commands(); }
  std::string heard() const { return model_.heard(); }

  static constexpr std::string_view kAnswer = BoardModel::kAnswer;

 private:
  class PtyLine : public BoardLine {
   public:
    PtyLine(Pty& pty, int baud) : pty_(pty), baud_(baud) {}
    void OnBoardThread(const std::atomic<bool>& stop) override;
    int Receive(char* buffer, int size, int timeoutMs) override;
    void Send(std::string_view bytes) override { pty_.WriteAll(bytes, stop_); }
    void HangUp() override { pty_.CloseMaster(); }

    // When the host's bytes last came in (the steady clock's ms).
    std::int64_t heardMs() const { return heardMs_; }

   private:
    Pty& pty_;
    int baud_;
    std::atomic<std::int64_t> heardMs_{0};
    const std::atomic<bool>* stop_ = nullptr;
  };

  // The look for an abandoned exclusive flag, on a thread of its own beside the one that
  // answers, from the board's making to its end.
  void WatchForAbandonedFlag();
  void EndWatch();

  std::string link_;
  Pty pty_;
  PtyLine line_;
  BoardModel model_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchEnded_ = false;
  std::thread watcher_;
};

}  // namespace board
