/*
 * Holds the stop signals' shared state in two atomics, written through RecordStopSignal.
 */
#include <atomic>

#include "cli/common/signals.h"

namespace cli {
namespace {
std::atomic<int> g_signal{0};
std::atomic<int> g_count{0};
}  // namespace

void RecordStopSignal(int signal) {
  int none = 0;
  // Succeeds only from 0, so a later signal never replaces the first.
  g_signal.compare_exchange_strong(none, signal);
  g_count.fetch_add(1);
}

int StopSignalCount() {
  return g_count.load();
}

int StopSignal() {
  return g_signal.load();
}

}  // namespace cli
