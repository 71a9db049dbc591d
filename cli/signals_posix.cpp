#include <signal.h>

#include <initializer_list>

#include "cli/signals.h"

namespace cli {

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: the run looks at the flag between packets, not in the middle of one.
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) would end the program at the write that passes it, with
  // no word, no trailer and the port's settings not given back: ignored, the write fails
  // with EFBIG and the run ends as it does on a full disk.
  signal(SIGXFSZ, SIG_IGN);
}

void CatchPipeAsStop() {
  struct sigaction action {};
  action.sa_handler = RecordStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

}  // namespace cli
