// What a download's ending means beyond the download's own log: the exit status a script
// branches on, the name the reports and the operator's table give it, and the line on
// standard error that tells a person what to do. One row per ending of the download unit.
// Errors: none; a row for every ending is checked at compile time.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "bootloader/download.h"
#include "cli/common/status.h"
#include "transfer/transfer.h"

namespace cli {

struct OutcomeRow {
  boot::Outcome outcome;
  // kInterrupted stands for 128 + the signal that stopped the run.
  Status status;
  std::string_view name;
  // After the log, on standard error; "{port}" is the port's name. Empty: the log says it
  // all. An interruption's line is made from how far the run got (InterruptedText).
  std::string_view message;
};

inline constexpr OutcomeRow kOutcomes[] = {
    {boot::Outcome::Success, kSuccess, "success", ""},
    {boot::Outcome::AnswerRejected, kAnswerRejected, "answer-rejected", ""},
    {boot::Outcome::NoAnswer, kNoAnswer, "no-answer",
     "nothing came back to iap_down. Check the line settings and the wiring, and whether the "
     "application on the board handles \"iap\" (a board already in its bootloader may need a "
     "reset first)"},
    {boot::Outcome::FileNotOpened, kFileFailed, "image-refused", ""},
    {boot::Outcome::FileTooLarge, kFileFailed, "image-refused", ""},
    {boot::Outcome::ImageRefused, kFileFailed, "image-refused", ""},
    {boot::Outcome::FullPacketFailed, kFullPacketReply, "full-packet-reply-wrong", ""},
    {boot::Outcome::ShortPacketFailed, kShortPacketReply, "short-packet-reply-wrong", ""},
    {boot::Outcome::EndMarkerFailed, kEndMarkerReply, "end-marker-reply-wrong", ""},
    {boot::Outcome::PortLost, kPortFailed, "port-lost",
     "the port {port} was lost during the download"},
    {boot::Outcome::Interrupted, kInterrupted, "interrupted", ""},
};

// The names of the two endings that are not the download's: the port never opened, and the
// application did not confirm the image.
inline constexpr std::string_view kNotOpenedName = "port-not-opened";
inline constexpr std::string_view kNotConfirmedName = "not-confirmed";

constexpr bool OutcomeRowsInOrder() {
  for (std::size_t i = 0; i < std::size(kOutcomes); ++i)
    if (kOutcomes[i].outcome != static_cast<boot::Outcome>(i)) return false;
  return std::size(kOutcomes) == static_cast<std::size_t>(boot::Outcome::Interrupted) + 1;
}
static_assert(OutcomeRowsInOrder(), "one row per ending, in the order of the enumeration");

// A value outside the enumeration (a fault elsewhere) reads as a failure of the image, never
// as a success.
inline const OutcomeRow& RowOf(boot::Outcome outcome) {
  const auto at = static_cast<std::size_t>(outcome);
  return kOutcomes[at < std::size(kOutcomes)
                       ? at
                       : static_cast<std::size_t>(boot::Outcome::ImageRefused)];
}

// The status a download's ending gives; an interruption's names its signal.
int StatusOf(boot::Outcome outcome);

// A flash by YMODEM or XMODEM: the status and the name of each way the transfer ends.
struct TransferEnding {
  xfer::Status ending;
  Status status;  // kInterrupted stands for 128 + the signal
  std::string_view name;
};
inline constexpr TransferEnding kTransferEndings[] = {
    {xfer::Status::Success, kSuccess, "success"},
    {xfer::Status::Cancelled, kInterrupted, "interrupted"},
    {xfer::Status::FarCancelled, kTransferFailed, "receiver-cancelled"},
    {xfer::Status::NoStart, kTransferFailed, "receiver-never-started"},
    {xfer::Status::Retries, kTransferFailed, "block-refused"},
    {xfer::Status::OutOfStep, kTransferFailed, "out-of-step"},
    {xfer::Status::PortLost, kPortFailed, "port-lost"},
    {xfer::Status::Refused, kTransferFailed, "refused"},
    {xfer::Status::PastSize, kTransferFailed, "past-size"},
    {xfer::Status::WriteFailed, kTransferFailed, "write-failed"},
};
const TransferEnding& EndingOf(xfer::Status ending);
int TransferStatusOf(xfer::Status ending);
// The line on standard error after a transfer that failed, without "tarvo-cli: " and the
// line end; empty for a success.
std::string TransferEndingText(xfer::Status ending, const std::string& detail);

// The line on standard error after a download ended so, without "tarvo-cli: " and the line
// end; empty where the log says it all. `acknowledged` and `total` tell how far an
// interrupted run got, `started` whether any of the image was on its way.
std::string EndingText(boot::Outcome outcome, const std::string& port, bool started,
                       long long acknowledged, long long total);

}  // namespace cli
