#include <windows.h>

#include <fstream>

#include "app/window_backend.h"
#include "framework/win32/win32_host.h"

// The dialog manager takes no options from the command line.
std::span<const ToolkitOption> ToolkitOptions() {
  return {};
}

// A Windows program always has a desktop for its window: there is no display to miss.
void InstallWindowBackend(int&, char**) {
  fw::win32::Install();
}

namespace {

// Whether the system handed the program somewhere to write: a file or a pipe when the user
// redirected it, nothing when a window program was started from a console.
bool Handed(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The console's stream. A console this program attached is let go with it: a window program
// that kept it would be ended by the next Ctrl+C typed there.
class ConsoleStream : public std::ofstream {
 public:
  explicit ConsoleStream(bool attached) : std::ofstream("CONOUT$"), attached_(attached) {}
  ~ConsoleStream() override {
    close();
    if (attached_) FreeConsole();
  }

 private:
  bool attached_;
};

}  // namespace

AnswerStreams StreamsForAnswers() {
  AnswerStreams streams;
  const bool out = Handed(STD_OUTPUT_HANDLE), err = Handed(STD_ERROR_HANDLE);
  if (out && err) return streams;
  // Refused when the program has a console already (Wine gives a window program its
  // parent's), or when its parent has none (started from the desktop): nothing to show then.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!attached && GetLastError() != ERROR_ACCESS_DENIED) return streams;
  // The C library's streams were set up without a handle and cannot be reopened: the console
  // gets a stream of its own. What the user redirected stays redirected.
  auto console = std::make_unique<ConsoleStream>(attached);
  if (!*console) return streams;
  if (!out) streams.out = console.get();
  if (!err) streams.err = console.get();
  streams.console = std::move(console);
  return streams;
}
