// Standard input as `tarvo-cli monitor` reads it: a user's terminal (taken into raw mode so
// that every key arrives at once and none is echoed), a pipe or file whose bytes go to the
// board as they come, or nothing. Defined per platform in monitor_input_<platform>.cpp.
// Errors: none reported; input that fails to read counts as ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cli {

class StandardInput {
 public:
  enum class Kind {
    None,      // nothing to read (ended, or a terminal this program runs behind)
    Terminal,  // keys, as the terminal sends them (UTF-8)
    Stream,    // bytes of a pipe or a file
  };

  // Takes the terminal, when standard input is one in the foreground, into raw mode.
  StandardInput();
  // Gives the terminal back as it was found.
  ~StandardInput();
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

  Kind kind() const { return kind_; }
  // Waits up to `waitMs` for input and returns what came; empty when nothing did. At the end
  // of a stream the kind turns None.
  std::string Read(int waitMs);

  // What a wait for events waits on to hear of input: a descriptor (POSIX) or a handle
  // (Windows); none when there is nothing to read or it cannot be waited on.
  std::vector<std::intptr_t> Handles() const;
  // Input that cannot be waited on (a pipe on Windows) is looked at this often; -1 for none.
  int LookEveryMs() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  Kind kind_ = Kind::None;
};

// Sleeps until one of `handles` (as Handles gives them) is ready or `timeoutMs` has passed
// (-1: no limit). True when one is ready.
bool WaitForAny(const std::vector<std::intptr_t>& handles, int timeoutMs);

}  // namespace cli
