#include "cli/flash/gang.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "bootloader/plain_host.h"
#include "cli/common/console.h"
#include "cli/common/port_open.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/flash/board_run.h"

namespace cli {
namespace {

// What a board's thread hands the main thread: log text and messages not yet printed, and how
// far it is.
struct BoardState {
  std::string pending;  // code page 936
  std::string said;     // whole lines, for standard error
  std::int64_t acknowledged = 0;
  std::int64_t total = 0;
  bool done = false;
};

class Board {
 public:
  Board(std::string port, std::mutex& mutex, std::condition_variable& changed)
      : port_(std::move(port)), mutex_(mutex), changed_(changed) {}

  void Run(const FlashOptions& o, const boot::ImageLoad& image, serial::SerialLibrary& lib) {
    Host host(*this);
    BoardRun run{o, image, port_, lib, host};
    // Printed by the display, above its progress lines: a line written here on its own would
    // be drawn over by their next redraw.
    run.say = [this](std::string_view text) {
      std::lock_guard lock(mutex_);
      state_.said.append(text);
      changed_.notify_all();
    };
    RunBoard(run, result);
    std::lock_guard lock(mutex_);
    state_.done = true;
    changed_.notify_all();
  }

  // Called with the mutex held.
  BoardState& state() { return state_; }
  const std::string& port() const { return port_; }

  BoardResult result;

 private:
  class Host : public boot::PlainDownloadHost {
   public:
    explicit Host(Board& board) : board_(board) {
      onShow = [this](std::string_view text) {
        std::lock_guard lock(board_.mutex_);
        board_.state_.pending.append(text);
        board_.changed_.notify_all();
      };
      onProgress = [this](const boot::Progress& p) {
        std::lock_guard lock(board_.mutex_);
        board_.state_.acknowledged = p.acknowledged;
        board_.state_.total = p.total;
      };
    }
    bool StopRequested() override { return StopSignal() != 0; }

   private:
    Board& board_;
  };

  std::string port_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  BoardState state_;
};

// The one writer of the boards' output: their log lines on standard output, their messages
// on standard error and, on a terminal, a progress line per board on standard error beneath
// them all, redrawn in place.
class Display {
 public:
  explicit Display(bool tty) : tty_(tty) {}

  // Called with the boards' mutex held.
  void Update(std::vector<std::unique_ptr<Board>>& boards, bool final) {
    // Each board's whole log lines behind its port's name, then its messages.
    struct Line {
      const std::string* port;  // a log line's; none for a message
      std::string text;
    };
    std::vector<Line> lines;
    for (auto& b : boards) {
      std::string& pending = b->state().pending;
      std::size_t end = pending.rfind('\n');
      if (final && !pending.empty()) end = pending.size() - 1;
      if (end != std::string::npos) {
        std::size_t from = 0;
        while (from <= end) {
          std::size_t next = pending.find('\n', from);
          if (next == std::string::npos || next > end) next = end;
          lines.push_back({&b->port(), pending.substr(from, next + 1 - from)});
          from = next + 1;
        }
        pending.erase(0, end + 1);
      }
      if (std::string& said = b->state().said; !said.empty())
        lines.push_back({nullptr, std::exchange(said, {})});
    }
    if (!lines.empty() && drawn_ > 0) {
      CursorUp(drawn_);
      EraseDown();
      drawn_ = 0;
    }
    for (const auto& [port, text] : lines) {
      if (!port) {
        SayOnStandardError(text);
        continue;
      }
      WriteOut("[" + *port + "] ");
      Print(text.back() == '\n' ? text : text + "\r\n");
    }
    if (!tty_) return;
    if (drawn_ > 0) CursorUp(drawn_);
    for (auto& b : boards) {
      const BoardState& s = b->state();
      const int percent = s.total ? static_cast<int>(100 * s.acknowledged / s.total) : 0;
      char bar[21];
      std::fill(bar, bar + 20, ' ');
      std::fill(bar, bar + percent / 5, '#');
      bar[20] = 0;
      EraseLine();
      ErrPrintf("%-20s [%s] %3d%%  %lld/%lld bytes%s\n", b->port().c_str(), bar,
                s.done ? (b->result.status == kSuccess ? 100 : percent) : percent,
                static_cast<long long>(s.acknowledged), static_cast<long long>(s.total),
                s.done ? (b->result.status == kSuccess ? "  done" : "  failed") : "");
    }
    drawn_ = static_cast<int>(boards.size());
    std::fflush(stderr);
  }

 private:
  bool tty_;
  int drawn_ = 0;
};

}  // namespace

std::vector<BoardResult> FlashBoards(const FlashOptions& o, const boot::ImageLoad& image) {
  // The devices are numbered once, here, before any thread takes a serial layer of its own.
  for (const auto& p : o.ports) NamePort(p);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Board>> boards;
  for (const auto& p : o.ports) boards.push_back(std::make_unique<Board>(p, mutex, changed));
  std::vector<std::unique_ptr<serial::SerialLibrary>> libs;
  {
    // After the boards and their layers, so that however this block is left the threads have
    // joined before what they use goes.
    std::vector<std::jthread> threads;
    for (auto& b : boards) {
      serial::SerialLibrary& lib = *libs.emplace_back(NewPortLibrary());
      threads.emplace_back([&o, &image, &lib, board = b.get()] { board->Run(o, image, lib); });
    }

    Display display(StderrIsTerminal());
    std::unique_lock lock(mutex);  // declared last: let go before the threads join
    for (;;) {
      const bool all =
          std::all_of(boards.begin(), boards.end(), [](const auto& b) { return b->state().done; });
      display.Update(boards, all);
      if (all) break;
      changed.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  std::vector<BoardResult> results;
  for (auto& b : boards) results.push_back(b->result);
  return results;
}

}  // namespace cli
