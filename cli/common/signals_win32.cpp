#include <windows.h>

#include <csignal>

#include "cli/common/signals.h"
#include "system/file_io.h"

namespace cli {
namespace {

// The console's events as the signals a POSIX run would get, so that the endings and their
// statuses are the same: Ctrl+C and Ctrl+Break are SIGINT (130), the console's closing and
// the system's shutting down a hang-up, numbered as SIGHUP is elsewhere (129).
constexpr int kHangUp = 1;
// Windows ends a process about 5 s after its console closes, or once the handler returns:
// the handler holds on for this long while the main thread, which notices the stop within a
// packet, gives the port back and ends the process itself.
constexpr DWORD kCloseGraceMs = 4000;

// Set with every stop, so that a wait for the port or the keys ends at once.
HANDLE g_stopEvent = nullptr;

void Stop(int signal) {
  RecordStopSignal(signal);
  if (g_stopEvent) SetEvent(g_stopEvent);
  sys::StopOutputs();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Stop(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Stop(kHangUp);
      Sleep(kCloseGraceMs);
      // The clean ending did not come in time: the status, at least, says why.
      TerminateProcess(GetCurrentProcess(), 128 + kHangUp);
      return TRUE;
    default:
      // A log-off does not say whose: a run under another account goes on, and an
      // interactive one hears its console close.
      return TRUE;
  }
}

void OnStop(int signal) {
  Stop(signal);
  std::signal(signal, OnStop);  // the handler is reset before it runs
}

}  // namespace

void CatchStopSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sys::SetOutputStop(reinterpret_cast<std::intptr_t>(g_stopEvent));
  // A parent that ignores Ctrl+C (its own SetConsoleCtrlHandler(NULL, TRUE), or a new process
  // group) hands the ignoring on, and no handler would hear it: Ctrl+C is taken back first.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  std::signal(SIGTERM, OnStop);
}

// No SIGPIPE here: a write to a closed pipe fails, and the monitor ends on that.
void CatchPipeAsStop() {}

std::intptr_t StopSignalHandle() {
  return g_stopEvent ? reinterpret_cast<std::intptr_t>(g_stopEvent) : -1;
}

const char* SignalName(int signal) {
  return signal == SIGINT    ? "SIGINT"
         : signal == SIGTERM ? "SIGTERM"
         : signal == kHangUp ? "SIGHUP"
                             : "a signal";
}

}  // namespace cli
