// The port options every port command takes, with the choices the window's lists offer
// (and any baud rate in a sane range, which the system and the adapter judge when the port
// opens). Errors: a value the tables do not offer is refused by the parser, which ends the
// run with the usage status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/download.h"
#include "serial/line_settings.h"

namespace CLI {
class App;
}

namespace cli {

struct PortOptions {
  std::string port;
  int baud = serial::kDefaultSettings.baud;
  int dataBits = serial::kDefaultSettings.dataBits;
  std::string stopBits = "1";  // a label of the stop-bit table: "1", "2" or "1.5"
  std::string parity = "none";
  std::string flow = "none";
  double connectTimeoutS = 5;  // a network port's connection and its server's first answer
};

void AddPortOptions(CLI::App* app, PortOptions& o);
// The line settings alone, for a command that names its ports itself.
void AddLineOptions(CLI::App* app, PortOptions& o);

// How long the application has to confirm an image, in seconds.
inline constexpr double kDefaultExpectTimeoutS = 5;

// What `flash` takes beyond the line settings: one port or many (gang flashing), or the
// ports as they appear (a station); the pace; what the application must say to confirm the
// image; and where the report of a production run goes.
struct FlashOptions {
  PortOptions line;  // its `port` is unused: the ports are below
  std::vector<std::string> ports;
  std::string pace = "fixed";
  std::uint32_t replyTimeoutMs = boot::kAckReplyTimeoutMs;
  std::uint32_t minGapMs = 0;
  std::string report;
  // The station: each port that appears is flashed once per appearance.
  bool watch = false;
  std::vector<std::string> portGlobs;  // empty: the system's serial families
  bool includePresent = false;
  int count = 0;  // 0: until stopped
  // A line the application prints after the jump must hold this ({size} and {crc32} filled
  // in from the image); empty: no confirmation is awaited.
  std::string expect;
  double expectTimeoutS = kDefaultExpectTimeoutS;
  // What the bootloader speaks: "iap" (its text commands and the download's packets), or
  // "ymodem", "xmodem-1k" or "xmodem", which take the image as a file.
  std::string protocol = "iap";
  // Bytes sent as soon as the port is open, before anything else: a bootloader menu's key, a
  // monitor's loady. Given with its escapes, kept decoded.
  std::string enter;
  // The name a YMODEM block 0 gives the image: its file's, a converted one's as a .bin. Set
  // by flash from the image's path.
  std::string imageName;
  std::int64_t imageMtime = 0;  // its file's modification time, seconds since 1970; 0: none
};

// The flash protocols, the written one first.
inline constexpr const char* kFlashProtocols[] = {"iap", "ymodem", "xmodem-1k", "xmodem"};

// `text` with \r, \n, \xNN and \\ made the bytes they stand for; false with the reason in
// `why` for any other escape.
bool DecodeEscapes(std::string_view text, std::string& bytes, std::string& why);

void AddFlashOptions(CLI::App* app, FlashOptions& o);
boot::PaceSettings PaceOf(const FlashOptions& o);

// The settings the options name; a parity the tables do not know counts as none.
serial::LineSettings LineSettingsOf(const PortOptions& o);

}  // namespace cli
