/*
 * Turns the way a run ended into an exit status and a sentence for the user. Most endings are
 * looked up in tables; a stop is worked out here instead, because its status and wording depend on
 * the signal that was caught.
 */
#include "cli/flash/outcome.h"

#include <cstdio>

#include "cli/common/signals.h"

namespace cli {

int StatusOf(boot::Outcome outcome) {
  // The shell's convention for death by signal: SIGINT, number 2, gives 130.
  if (outcome == boot::Outcome::Interrupted) return 128 + StopSignal();
  return RowOf(outcome).status;
}

const TransferEnding& EndingOf(xfer::Status ending) {
  for (const auto& row : kTransferEndings)
    if (row.ending == ending) return row;
  // An ending without a row takes the last one, so the order of the table matters.
  return kTransferEndings[std::size(kTransferEndings) - 1];
}

int TransferStatusOf(xfer::Status ending) {
  if (ending == xfer::Status::Cancelled) return 128 + StopSignal();
  return EndingOf(ending).status;
}

std::string TransferEndingText(xfer::Status ending, const std::string& detail) {
  // Empty means there is nothing to report; FlashOne then prints no ending line.
  if (ending == xfer::Status::Success) return {};
  std::string text = "the transfer failed: " + detail;
  if (ending == xfer::Status::NoStart)
    text += ". Check the line settings, and whether --enter starts the bootloader's receiver";
  return text;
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
  // Only the first placeholder is filled, and a message without one passes unchanged.
  if (const std::size_t at = text.find("{port}"); at != std::string::npos)
    text.replace(at, 6, port);
  return text;
}

}  // namespace cli
