#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <initializer_list>

#include "cli/common/signals.h"
#include "system/file_io.h"

namespace cli {
namespace {

// The self-pipe: a byte written by the handler wakes a poll that the signal itself might
// have come just before.
int g_wake[2] = {-1, -1};

void OnStop(int signal) {
  const int saved = errno;
  RecordStopSignal(signal);
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
  errno = saved;
}

}  // namespace

void CatchStopSignals() {
  if (g_wake[0] < 0 && ::pipe(g_wake) == 0) {
    for (const int fd : g_wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // A write that waits for a FIFO's or a pipe's reader to make room ends with the stop,
    // as a wait for the port does: the restarted calls below never end it.
    sys::SetOutputStop(g_wake[0]);
  }
  struct sigaction action {};
  action.sa_handler = OnStop;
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
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

std::intptr_t StopSignalHandle() {
  return g_wake[0];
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
