// What `tarvo-cli monitor` makes of the bytes that cross the line, with no port, file or
// terminal in sight: the text the user's terminal shows (decoded, stamped, escaped, or as a
// hex view), the stamps at the start of each line, and what typed keys send.
// Errors: none; bytes that form no character are shown as U+FFFD.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "cli/monitor/monitor_keys.h"
#include "system/codec.h"
#include "terminal/hex_rows.h"
#include "terminal/line_stamp.h"
#include "terminal/utf8_stream.h"

namespace cli {

// How the board's bytes are read: code page 936 as the window reads them, UTF-8, or passed
// to the terminal unchanged (the one way without escaping).
enum class Encoding { Gbk, Utf8, Raw };
// What Enter sends.
enum class LineEnd { CrLf, Lf, Cr };

using term::Utf8Stream;

struct ViewOptions {
  Encoding encoding = Encoding::Gbk;
  bool hex = false;         // offset, 16 bytes in hex and their printable text per line
  bool timestamps = false;  // the stamps given to Feed start each line
};

// The terminal's view of the received stream.
class MonitorView {
 public:
  static constexpr std::size_t kHexPerLine = term::kHexPerRow;

  explicit MonitorView(ViewOptions options) : options_(options) {}

  // What the terminal shows for bytes that arrived at the moment `stamp` names.
  std::string Feed(std::string_view bytes, std::string_view stamp);
  // The line went quiet: a hex line not yet full is shown; the next bytes start a new one.
  std::string Flush();
  // The port went away: a character split across the loss will never be completed.
  void Break();

  // Switched while the stream runs (the monitor's keys). A hex line begun is shown first;
  // its offsets count every byte received, whatever view showed it.
  std::string SetHex(bool on);
  bool hex() const { return options_.hex; }
  // The stamps start with the next line.
  void SetTimestamps(bool on);
  bool timestamps() const { return options_.timestamps; }
  // A line was ended on the screen from outside the stream: the next byte starts a new one.
  void StartLine() { stamper_.StartLine(); }
  // A hex line not yet full waits to be shown.
  bool HexLineBegun() const { return !hexLine_.empty(); }

 private:
  std::string HexLine() const;

  ViewOptions options_;
  sys::GbStreamDecoder gb_;
  Utf8Stream utf8_;
  term::LineStamper stamper_;
  std::uint64_t offset_ = 0;  // of the first byte of hexLine_
  std::string hexLine_, hexStamp_;
};

struct KeyOptions {
  LineEnd enter = LineEnd::CrLf;
  bool passCtrlC = false;
  bool toGb = true;  // typed text (UTF-8) goes to the board as code page 936
  bool echo = false;
};

inline constexpr char kCtrlC = '\x03';

// Where the whole characters of UTF-8 text end: before a last one whose bytes are not all
// there (a key whose other bytes are still to come, a common part of two names).
std::size_t WholeCharactersEnd(std::string_view utf8);

// Turns what a terminal in raw mode sends for typed keys into bytes for the port.
class KeyMap {
 public:
  explicit KeyMap(KeyOptions options) : options_(options) {}

  struct Result {
    std::string toPort;
    std::string echo;  // what the user's terminal shows of it, with --local-echo
    bool end = false;  // the user asked to end; keys after that are dropped
    // The keys of kMonitorKeys typed after Ctrl+], in order, as their rows have them; those whose
    // action the map takes itself (End, SendEscape) aside.
    std::string commands;
    // What was typed after a key whose action takes the keys (TakesTheKeys), left untouched.
    std::string rest;
  };
  Result Feed(std::string_view typed);

 private:
  void Send(std::string_view utf8, Result& r);

  KeyOptions options_;
  bool afterEscape_ = false;
  bool ended_ = false;
  std::string pending_;  // the start of a character whose other bytes are still to come
};

}  // namespace cli
