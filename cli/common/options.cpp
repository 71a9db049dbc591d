/*
 * Turns the command line into the option structs and those structs into the settings that the
 * serial and download code takes. The Add functions bind options to fields of the caller's struct
 * by reference, so that struct must outlive the parse. During the parse CLI11 runs the checks set
 * up here, and one that fails ends it with a message. PaceOf and LineSettingsOf then read the
 * filled structs, and count on those checks having let through only known words. The choices for
 * the line settings come from the serial tables, which LineSettingsOf searches again to get from a
 * word to its row.
 */
#include "cli/common/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace cli {

namespace {

// One column of a line-settings table, as the values an option accepts.
template <class Value, class Row, std::size_t N, class Field>
std::vector<Value> Column(const Row (&table)[N], Field Row::*field) {
  std::vector<Value> values;
  // emplace_back constructs the value, so a field that becomes a Value only by explicit conversion
  // works too. The choices keep the table's order.
  for (const auto& row : table) values.emplace_back(row.*field);
  return values;
}

template <class Value>
void AddChoice(CLI::App* app, const char* name, Value& value, const char* help,
               const std::vector<Value>& choices) {
  // The default shown in the help is whatever `value` holds at this call, so the struct must have
  // its defaults before its options are added.
  app->add_option(name, value, help)->check(CLI::IsMember(choices))->capture_default_str();
}

// CLI11's ranges let NaN through (they only ask whether a value lies below or above a limit)
// and word a refusal in floating limits ("0.000000 to 1797..."): a value is taken here only
// when it is found between the limits, and a refusal says what is allowed in words. The help
// shows `shown`, or the range as CLI11 gives it.
template <class T>
CLI::Validator Between(T low, T high, const std::string& allowed, std::string shown = {}) {
  // CLI11's own wording is built only when the caller gave none.
  if (shown.empty()) shown = CLI::Range(low, high).get_description();
  return CLI::Validator(
      [low, high, allowed](std::string& text) -> std::string {
        T value{};
        // An empty string tells CLI11 that the value is accepted. Both comparisons are false for
        // NaN, so "nan" given to --expect-timeout falls through and yields "a number of seconds
        // from 0.1 to 3600, not nan".
        if (CLI::detail::lexical_cast(text, value) && value >= low && value <= high) return {};
        return allowed + ", not " + text;
      },
      shown);
}

}  // namespace

bool DecodeEscapes(std::string_view text, std::string& bytes, std::string& why) {
  // `bytes` is emptied before `text` is read, so `text` must not be a view of it. After a failure
  // it holds what was decoded up to the bad escape.
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    // A backslash that ends the text leaves '\0' here, which matches no escape and so is refused;
    // the message then names no character after the backslash.
    const char e = i + 1 < text.size() ? text[++i] : '\0';
    if (e == 'r') {
      bytes += '\r';
    } else if (e == 'n') {
      bytes += '\n';
    } else if (e == '\\') {
      bytes += '\\';
    } else if (e == 'x' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // `i` stands on the 'x', with both digits already checked, so stoi cannot throw. For \x03 it
      // reads "03" and adds the byte 3; skipping two more leaves `i` on the last digit, and the
      // loop steps past it.
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      why = e == 'x'
                ? "\\x takes two hex digits (\\x03)"
                : "the escapes are \\r, \\n, \\xNN and \\\\, not \\" + std::string(e ? 1 : 0, e);
      return false;
    }
  }
  return true;
}

void AddPortOptions(CLI::App* app, PortOptions& o) {
  app->add_option("-p,--port", o.port,
                  "the serial device (a path; COMn on Windows; rfc2217://HOST:PORT or "
                  "socket://HOST:PORT for a port on the network)")
      ->required();
  AddLineOptions(app, o);
}

void AddLineOptions(CLI::App* app, PortOptions& o) {
  app->add_option("-b,--baud", o.baud,
                  "baud rate: any from " + std::to_string(serial::kMinBaud) + " to " +
                      std::to_string(serial::kMaxBaud) +
                      ", standard (921600) or not (250000), that the system and the adapter take")
      ->check(CLI::Range(serial::kMinBaud, serial::kMaxBaud))
      ->capture_default_str();
  AddChoice(app, "--data-bits", o.dataBits, "data bits",
            Column<int>(serial::kDataBits, &serial::DataBits::bits));
  AddChoice(app, "--stop-bits", o.stopBits, "stop bits (1.5 with 5 data bits only)",
            Column<std::string>(serial::kStopBits, &serial::StopBits::label));
  AddChoice(app, "--parity", o.parity,
            "parity: none, odd, even, mark (the parity bit always 1) or space (always 0)",
            Column<std::string>(serial::kParities, &serial::Parity::name));
  AddChoice(app, "--flow", o.flow,
            "flow control: none, rtscts (the RTS and CTS lines) or xonxoff (the bytes 0x11 and "
            "0x13 in the data); a stop-bit, parity or flow setting the adapter does not take "
            "ends the run with the reason, as a rate does",
            Column<std::string>(serial::kFlows, &serial::FlowControl::name));
  app->add_option("--connect-timeout", o.connectTimeoutS,
                  "seconds a network port (rfc2217://HOST:PORT, socket://HOST:PORT) has to "
                  "connect and its server to answer")
      ->check(CLI::Range(0.1, 3600.0))
      ->capture_default_str();
  // A UART makes 1.5 stop bits at 5 data bits only: any other size is refused before a
  // port is touched.
  app->parse_complete_callback([&o] {
    // This looks at two options together, so it waits until the parse is complete: a check on
    // either option alone could run before the other had its value. An app holds one such
    // callback, and a command that set its own on the same app would replace this one.
    if (o.stopBits == "1.5" && o.dataBits != 5)
      throw CLI::ValidationError("--stop-bits", "1.5 stop bits go with --data-bits 5 only");
  });
}

void AddFlashOptions(CLI::App* app, FlashOptions& o) {
  // A repeated option takes one value each time it is given: the word after it is the
  // image or another option's, never one more port.
  auto* ports = app->add_option("-p,--port", o.ports,
                                "the serial device (a path; COMn on Windows; rfc2217://HOST:PORT "
                                "or socket://HOST:PORT on the network); repeat it to flash "
                                "several boards at once")
                    ->allow_extra_args(false);
  // Only the line settings are bound in `o.line`; --port above fills the list `o.ports` instead.
  AddLineOptions(app, o.line);
  app->add_option("--pace", o.pace,
                  "fixed: the protocol's pause after every packet; ack: the next packet as soon "
                  "as the reply is in, for boards that reply once they have stored a packet")
      ->check(CLI::IsMember({"fixed", "ack"}))
      ->capture_default_str();
  app->add_option("--reply-timeout", o.replyTimeoutMs,
                  "ack pace: milliseconds a reply may take before the run fails")
      ->check(CLI::Range(1u, 600000u))
      ->capture_default_str();
  app->add_option("--min-gap", o.minGapMs,
                  "ack pace: milliseconds to wait after each reply before the next packet")
      ->check(CLI::Range(0u, 60000u))
      ->capture_default_str();
  app->add_option("--expect", o.expect,
                  "succeed only when a line the application prints after the jump holds this "
                  "text; {size} and {crc32} stand for the image's length in bytes and its CRC-32 "
                  "(8 lower-case hex digits)");
  app->add_option("--expect-timeout", o.expectTimeoutS,
                  "seconds the application has to print the --expect line")
      ->check(Between(0.1, 3600.0, "a number of seconds from 0.1 to 3600"))
      ->capture_default_str();
  app->add_option("--protocol", o.protocol,
                  "what the bootloader speaks: iap, its text commands and acknowledged packets; "
                  "ymodem, xmodem-1k (1 KiB blocks) or xmodem (128-byte blocks), for a "
                  "bootloader that takes the image as a file, started by --enter where it needs "
                  "a key or a command")
      ->check(CLI::IsMember(
          std::vector<std::string>(std::begin(kFlashProtocols), std::end(kFlashProtocols))))
      ->capture_default_str();
  app->add_option("--enter", o.enter,
                  "send this as soon as the port is open, before the download: a bootloader "
                  "menu's key (1) or a command (loady\\r); \\r, \\n, \\xNN and \\\\ "
                  "stand for those bytes")
      ->transform(CLI::Validator(
          [](std::string& text) {
            std::string bytes, why;
            if (!DecodeEscapes(text, bytes, why)) return why;
            // A transform changes the text before CLI11 stores it, so `o.enter` receives the
            // decoded bytes: the seven characters loady\r become six bytes.
            text = std::move(bytes);
            return std::string();
          },
          "TEXT"));
  app->add_option("--report", o.report,
                  "write the results as JSON to this file (port, outcome, status, bytes, "
                  "CRC-32, start and end times, pace, confirming line); with --watch, one JSON "
                  "line appended per board as it ends");
  auto* watch = app->add_flag("--watch", o.watch,
                              "a flashing station: wait for serial ports to appear and flash each "
                              "once as it appears, again only after it went and came back");
  // The exclusion works both ways round. It is also why --port is not marked as required here, as
  // it is in AddPortOptions: a station runs without it.
  watch->excludes(ports);
  app->add_option("--port-glob", o.portGlobs,
                  "--watch: ports at paths matching this pattern (* and ? in its last part) "
                  "rather than the system's serial devices, or a network port's URL, whose "
                  "board is flashed each time its server is there anew; may be repeated")
      ->allow_extra_args(false)
      ->needs(watch);
  app->add_flag("--include-present", o.includePresent,
                "--watch: also flash the ports present at the start")
      ->needs(watch);
  // The 0 that means "until stopped" can only be had by leaving the option out, since the check
  // starts at 1. "POSITIVE" spares the help the largest int as an upper limit.
  app->add_option("--count", o.count, "--watch: end after this many boards")
      ->check(Between(1, std::numeric_limits<int>::max(), "a number of boards from 1", "POSITIVE"))
      ->needs(watch);
}

boot::PaceSettings PaceOf(const FlashOptions& o) {
  boot::PaceSettings pace;
  // Every word but "ack" gives the fixed pace; the parser admits only the two. The reply timeout
  // and the gap are copied whichever pace was chosen.
  pace.pace = o.pace == "ack" ? boot::Pace::Ack : boot::Pace::Fixed;
  pace.replyTimeoutMs = o.replyTimeoutMs;
  pace.minGapMs = o.minGapMs;
  return pace;
}

serial::LineSettings LineSettingsOf(const PortOptions& o) {
  const int parity =
      serial::IndexOf(serial::kParities, &serial::Parity::name, std::string_view(o.parity));
  const int stop =
      serial::IndexOf(serial::kStopBits, &serial::StopBits::label, std::string_view(o.stopBits));
  const int flow =
      serial::IndexOf(serial::kFlows, &serial::FlowControl::name, std::string_view(o.flow));
  // A word not found has a negative index and takes its table's first row, so no lookup reads
  // outside a table. The stop bits go from label to the table's `bits` value and the parity from
  // name to letter, while the baud rate and data bits pass through as given.
  return {o.baud, o.dataBits, serial::kStopBits[stop < 0 ? 0 : stop].bits,
          serial::kParities[parity < 0 ? 0 : parity].letter,
          serial::kFlows[flow < 0 ? 0 : flow].flow};
}

}  // namespace cli
