#include <csignal>

#include "cli/signals.h"

namespace cli {
namespace {

void OnStop(int signal) {
  RecordStopSignal(signal);
  std::signal(signal, OnStop);  // the handler is reset before it runs
}

}  // namespace

void CatchStopSignals() {
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
}

// No SIGPIPE here: a write to a closed pipe fails, and the monitor ends on that.
void CatchPipeAsStop() {}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace cli
