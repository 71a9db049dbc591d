// The keys the monitor takes after Ctrl+], in one table: the key map takes them from it, the
// monitor's `?` and its --help list it, and the manual page is made from that help, so none
// of them can fall behind the others. Each row names the action the monitor switches on: the
// checks below the table refuse an action without a row, and the monitor's switch over the
// actions has no default, so a row without a handler does not build (with warnings as errors).
// Errors: none.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace cli {

// The key before the monitor's own keys (Ctrl+] then q ends it whatever else is set).
inline constexpr char kEscapeKey = '\x1D';

enum class KeyAction {
  ListKeys,
  HexView,
  Timestamps,
  Break,
  Dtr,
  Rts,
  Mark,
  Settings,
  SendYmodem,
  SendXmodem1k,
  ReceiveYmodem,
  End,
  SendEscape,
  Count  // not an action: how many there are
};

struct MonitorKey {
  // What the terminal sends after Ctrl+]; a lowercase letter also in upper case, unless that
  // has a row of its own.
  char typed;
  std::string_view does;
  KeyAction action;
};

inline constexpr MonitorKey kMonitorKeys[] = {
    {'?', "list these keys", KeyAction::ListKeys},
    {'h', "hex view on or off (offsets count every byte received)", KeyAction::HexView},
    {'t', "time stamps on or off, from the next line", KeyAction::Timestamps},
    {'b', "send a break (about 250 ms)", KeyAction::Break},
    {'d', "DTR on or off", KeyAction::Dtr},
    {'r', "RTS on or off", KeyAction::Rts},
    {'m', "a mark line with the time, also in a --capture-timestamps capture", KeyAction::Mark},
    {'s', "the line settings, DTR and RTS, and the bytes received and sent", KeyAction::Settings},
    {'y', "send files by YMODEM: their paths asked for (Tab completes, Esc gives up)",
     KeyAction::SendYmodem},
    {'x', "send a file by XMODEM-1K: its path asked for", KeyAction::SendXmodem1k},
    {'Y', "receive files by YMODEM into the current folder or --receive-dir",
     KeyAction::ReceiveYmodem},
    {'q', "end the monitor", KeyAction::End},
    {kEscapeKey, "send Ctrl+] itself", KeyAction::SendEscape},
};

constexpr bool EveryActionHasOneRow() {
  for (int a = 0; a < static_cast<int>(KeyAction::Count); ++a) {
    int rows = 0;
    for (const MonitorKey& k : kMonitorKeys) rows += static_cast<int>(k.action) == a;
    if (rows != 1) return false;
  }
  return std::size(kMonitorKeys) == static_cast<std::size_t>(KeyAction::Count);
}
static_assert(EveryActionHasOneRow(), "each action of the monitor's keys needs one row");

constexpr char FoldedKey(char typed) {
  return typed >= 'A' && typed <= 'Z' ? static_cast<char>(typed - 'A' + 'a') : typed;
}

constexpr bool KeysDiffer() {
  for (const MonitorKey& a : kMonitorKeys)
    for (const MonitorKey& b : kMonitorKeys)
      if (&a != &b && a.typed == b.typed) return false;
  return true;
}
static_assert(KeysDiffer(), "two rows of the monitor's keys share a key");

// The row of a key typed after Ctrl+]; none for a key of the board's.
constexpr const MonitorKey* FindMonitorKey(char typed) {
  for (const MonitorKey& k : kMonitorKeys)
    if (k.typed == typed) return &k;
  for (const MonitorKey& k : kMonitorKeys)
    if (k.typed == FoldedKey(typed)) return &k;
  return nullptr;
}

// The actions that take the keys typed after theirs (a path, a cancel) for themselves.
constexpr bool TakesTheKeys(KeyAction a) {
  return a == KeyAction::SendYmodem || a == KeyAction::SendXmodem1k ||
         a == KeyAction::ReceiveYmodem;
}

// The key as the user reads it: "q", "Ctrl+]".
constexpr std::string_view KeyName(const MonitorKey& k) {
  return k.typed == kEscapeKey ? std::string_view("Ctrl+]") : std::string_view(&k.typed, 1);
}

// A line a key, its name in a column of its own ("  q       end the monitor"), as `?` and
// --help list them under their headings.
inline std::string MonitorKeyLines() {
  std::size_t width = 0;
  for (const MonitorKey& k : kMonitorKeys) width = std::max(width, KeyName(k).size());
  std::string text;
  for (const MonitorKey& k : kMonitorKeys) {
    const std::string_view name = KeyName(k);
    text += "  ";
    text += name;
    text.append(width + 2 - name.size(), ' ');
    text += k.does;
    text += '\n';
  }
  return text;
}

// The heading help2man makes a section of in the manual page.
inline constexpr std::string_view kMonitorKeysHeading = "Keys after Ctrl+]:";

// The keys as --help ends with them.
inline std::string MonitorKeysHelp() {
  return std::string(kMonitorKeysHeading) + "\n" + MonitorKeyLines();
}

}  // namespace cli
