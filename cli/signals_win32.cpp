#include <atomic>
#include <csignal>

#include "cli/signals.h"

namespace cli {
namespace {

std::atomic<int> g_signal{0};

void OnStop(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  std::signal(signal, OnStop);  // the handler is reset before it runs
}

}  // namespace

void CatchStopSignals() {
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
}

int StopSignal() {
  return g_signal.load();
}

const char* SignalName(int signal) {
  return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace cli
