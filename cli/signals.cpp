/*
 * Holds the first stop signal recorded; later ones find it nonzero and change nothing.
 */
#include <atomic>

#include "cli/signals.h"

namespace cli {
namespace {
std::atomic<int> g_signal{0};
}  // namespace

void RecordStopSignal(int signal) {
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
}

int StopSignal() {
  return g_signal.load();
}

}  // namespace cli
