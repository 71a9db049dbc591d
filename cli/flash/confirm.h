// Confirmation by the application: after "iap_jump_app" the bootloader has acknowledged every
// packet, but only what the started application prints shows that it runs this image. The
// port stays open after the jump and the board's lines are read until one holds the expected
// text. Errors: none of its own; an unconfirmed run is told by the result, which the caller
// turns into the status kNotConfirmed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "serial/serial_library.h"

namespace cli {

// `text` with "{size}" as the image's length in decimal bytes and "{crc32}" as its CRC-32 in
// eight zero-padded lower-case hex digits, so that a check proves the application saw this
// image.
std::string ExpandImageFields(std::string_view text, std::string_view image);

struct Confirmation {
  bool confirmed = false;
  // The confirming line, or else the last line received; UTF-8, without its line end.
  std::string line;
  bool received = false;  // anything at all came from the board
};

// Reads the board's lines on `port` for up to `timeoutS` seconds, until one contains
// `expected`. Ends early, unconfirmed, once `stop` says so or the port is lost.
Confirmation AwaitConfirmation(serial::SerialLibrary& lib, int port, const std::string& expected,
                               double timeoutS, const std::function<bool()>& stop);

// The line on standard error that says why a run was not confirmed; `who` is empty for a
// single board, else the port's name.
std::string UnconfirmedText(const Confirmation& c, const std::string& expected, double timeoutS,
                            const std::string& who);

}  // namespace cli
