// The exit statuses of tarvo-cli in one table: the code returns them, --help prints them and
// the tests hold README.md to them. Errors: every failure of the CLI ends with one of these
// statuses and one line on standard error beginning "tarvo-cli: ".
#pragma once

#include <string>
#include <string_view>

#include "system/exit_status.h"

namespace cli {

enum Status {
  kSuccess = 0,
  kCheckFailed = 1,
  kUsage = 2,
  kPortFailed = 3,
  kAnswerRejected = 4,
  kFileFailed = 5,
  kFullPacketReply = 6,
  kShortPacketReply = 7,
  kEndMarkerReply = 8,
  kNoAnswer = 9,
  kNotConfirmed = 10,
  kTransferFailed = 11,
  kFarCancelled = 12,
  // Interrupted: 128 + the signal's number, as shells report a program a signal ended.
  kHangUp = 129,
  kInterrupted = 130,
  kTerminated = 143,
};

using StatusRow = sys::StatusRow<Status>;
// Scripts branch on these numbers and README.md documents them: rows are only ever added.
inline constexpr StatusRow kStatuses[] = {
    {kSuccess, "success"},
    {kCheckFailed, "demo: the board did not receive the image unchanged"},
    {kUsage, "usage error (unknown option, a value not offered)"},
    {kPortFailed,
     "the port does not exist, will not open, or was lost; list: ports are present but every "
     "one is busy or denied"},
    {kAnswerRejected, "the answer to \"iap_down\" was rejected"},
    {kFileFailed,
     "the image will not open, is not a regular file, is 2 GiB or more, could not be read, or "
     "is an ELF file or a HEX or S-record file with a bad record; or a file to send is so; or a "
     "received file's name is refused, the file is there already (without --overwrite), does "
     "not fit in the free space or cannot be written; or a monitor's capture "
     "exists, cannot be created or could not be written; or a flash's report or a "
     "station's record cannot be written (a link of another user's, a FIFO that nothing "
     "reads, a full disk); or a report or a capture is one of its command's inputs (the image, a "
     "port, "
     "the standard input)"},
    {kFullPacketReply, "a full packet was not answered by exactly 1 byte"},
    {kShortPacketReply, "the short last packet was not answered by exactly 16 bytes"},
    {kEndMarkerReply, "the end marker was not answered by exactly 4 bytes"},
    {kNoAnswer, "nothing at all came back to \"iap_down\""},
    {kNotConfirmed,
     "the application did not confirm: no line it printed after \"iap_jump_app\" held the "
     "--expect text in time"},
    {kTransferFailed,
     "a flash by YMODEM or XMODEM failed: the receiver never started, cancelled, or refused a "
     "block or the end every try; or a send or receive failed on the line: the far end never "
     "started, or a block or the end of a file failed all 10 tries, came out of order or past "
     "the file's announced size, or a file ended short of it"},
    {kFarCancelled, "send, receive: the far end cancelled the transfer (CAN CAN)"},
    {kHangUp, "stopped by SIGHUP (the terminal closed) after the packet in flight"},
    {kInterrupted, "stopped by SIGINT (Ctrl+C) after the packet in flight"},
    {kTerminated, "stopped by SIGTERM after the packet in flight"},
};

static_assert(sys::RowsAscend(kStatuses), "one row per status, in the order of their numbers");

// The top-level --help footer: "Exit status:" and a line per row.
std::string StatusHelp();
// Each subcommand's --help points to that table rather than repeating it.
inline constexpr std::string_view kStatusPointer =
    "Exit statuses: see tarvo-cli --help or man tarvo-cli\n";

}  // namespace cli
