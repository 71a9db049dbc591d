#include "cli/flash/outcome.h"

#include <cstdio>

#include "cli/common/signals.h"

namespace cli {

int StatusOf(boot::Outcome outcome) {
  if (outcome == boot::Outcome::Interrupted) return 128 + StopSignal();
  return RowOf(outcome).status;
}

std::string EndingText(boot::Outcome outcome, const std::string& port, bool started,
                       long long acknowledged, long long total) {
  if (outcome == boot::Outcome::Interrupted) {
    char text[256];
    if (!started)
      std::snprintf(text, sizeof text,
                    "stopped by %s before any of the image was sent; the board may be waiting in "
                    "its bootloader (flash again, or jump-to-app); the port is restored and "
                    "closed",
                    SignalName(StopSignal()));
    else
      std::snprintf(text, sizeof text,
                    "stopped by %s after %lld of %lld bytes were acknowledged; the port is "
                    "restored and closed",
                    SignalName(StopSignal()), acknowledged, total);
    return text;
  }
  std::string text(RowOf(outcome).message);
  if (const std::size_t at = text.find("{port}"); at != std::string::npos)
    text.replace(at, 6, port);
  return text;
}

}  // namespace cli
