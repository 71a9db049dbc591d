// The monitor's file transfers: the path asked for on the status line (Tab completes, Esc gives
// up), then a send by YMODEM or XMODEM-1K, or a receive by YMODEM into a folder, on the open
// port through the transfer unit, while the display pauses. The board's bytes during a
// transfer belong to the transfer and are neither shown nor captured.
// Errors: every ending is told on standard error in one line beginning "tarvo-cli: "; none
// ends the monitor, save a port that was lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serial {
class SerialLibrary;
}

namespace cli {

enum class TransferKind { SendYmodem, SendXmodem1k, ReceiveYmodem };

// What a transfer needs of the monitor it runs in.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // Keys typed since the last call, after waiting for some with `wait` (until keys, a signal,
  // or the capture falls due); the capture is kept written meanwhile.
  virtual std::string Keys(bool wait) = 0;
  // False once the monitor is to end (a signal, a capture that failed), or the keys are gone.
  virtual bool KeepGoing() = 0;
  // A line with the time on the screen and in the capture, whatever its stamps.
  virtual void MarkLine(const std::string& text) = 0;
};

struct TransferSetup {
  serial::SerialLibrary& lib;
  int port;
  std::string receiveDir;  // "." for the current folder
  std::string typedAhead;  // keys typed after the transfer's key, before it was taken
};

// False when the port was lost during the transfer.
bool RunTransfer(TransferKind kind, const TransferSetup& setup, TransferHost& host);

// The paths typed at the prompt: words apart by spaces, a word in double quotes may hold them.
std::vector<std::string> SplitPaths(std::string_view text);

// The line the user edits: text, Backspace, Ctrl+U to clear, Tab to complete the last path
// against the folder it names, Enter to take it, Esc or Ctrl+C to give up.
class PathPrompt {
 public:
  enum class State { Editing, Taken, GivenUp };

  // Takes the keys as a terminal sends them (UTF-8); what follows an Enter or Esc is dropped.
  State Feed(std::string_view keys);
  State state() const { return state_; }
  const std::string& text() const { return text_; }
  // The names a Tab could not choose between, when it added nothing; taken by the caller.
  std::vector<std::string> TakeChoices() { return std::move(choices_); }
  // A Tab found nothing to add (the caller rings the bell).
  bool TakeStuck() {
    const bool stuck = stuck_;
    stuck_ = false;
    return stuck;
  }

 private:
  void Complete();

  std::string text_;
  State state_ = State::Editing;
  std::vector<std::string> choices_;
  bool stuck_ = false;
};

}  // namespace cli
