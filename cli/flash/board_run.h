// One board's run, the same for a single flash, a gang and a station: the port opened and its
// line set, the download, the application's confirmation where one is asked for, the port
// closed. Errors: the run's ending is in its BoardResult, with a status of
// cli/common/status.h; the port's refusal and an unconfirmed image have also said a line
// beginning "tarvo-cli: " to the run's message sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bootloader/download.h"
#include "bootloader/image.h"
#include "bootloader/plain_host.h"
#include "cli/common/console.h"
#include "cli/common/options.h"
#include "serial/serial_library.h"
#include "transfer/transfer.h"

namespace cli {

struct BoardResult {
  std::string port;
  bool opened = false;
  boot::Outcome outcome = boot::Outcome::PortLost;
  int status = 0;
  std::int64_t acknowledged = 0;
  std::int64_t total = 0;
  std::chrono::system_clock::time_point start, end;
  double seconds = 0;
  double downloadSeconds = 0;  // the download alone, from its first command to its ending
  std::string serialNumber;    // the adapter's, where the system tells it
  // With --expect: the line that confirmed, or else the last line received.
  std::string confirmation;
  bool unconfirmed = false;
  // Flashed by YMODEM or XMODEM: how the transfer ended, and why in its words. The download's
  // outcome then stands for it where one means the same (a success, a lost port, a stop).
  std::optional<xfer::Status> transfer;
  std::string transferDetail;
};

struct BoardRun {
  const FlashOptions& options;
  const boot::ImageLoad& image;
  std::string port;
  // A serial layer of the board's own where boards run side by side (made by
  // NewSystemLibrary on the thread that numbers the devices).
  serial::SerialLibrary& lib;
  // The log and the progress; its StopRequested also ends the wait for the confirmation.
  boot::PlainDownloadHost& host;
  // A port that has just appeared gets this long to let itself be opened.
  int openGraceMs = 0;
  // Whether the board's own messages name its port: several boards share one screen.
  bool named = true;
  // Called on the open port once the download has ended, before any confirmation.
  std::function<void(serial::SerialLibrary&, int port, const BoardResult&)> downloaded;
  // Where set, called on the open port once the run has ended and its result is whole, in
  // place of closing the port at once: it is closed when this returns, unless it was lost.
  std::function<void(serial::SerialLibrary&, int port, const BoardResult&)> ended;
  // Where the board's messages go; a board beside others hands them to the one display that
  // draws on standard error. Called on the board's thread.
  MessageSink say = SayOnStandardError;
};

void RunBoard(const BoardRun& run, BoardResult& result);

// The bytes the board receives: the image itself, or for XMODEM, which carries no size, the
// image padded with SUB to whole blocks (1 KiB for xmodem-1k, 128 bytes for xmodem), so that
// no sender pads it further. {size} and {crc32} name these bytes.
std::string SentImage(const FlashOptions& o, const std::string& image);

}  // namespace cli
