// The keys the monitor takes after Ctrl+], in one table: the monitor's `?` lists them, its
// --help prints them and the manual page is made from that help, so none of the three can
// fall behind the others.
#pragma once

#include <string>
#include <string_view>

namespace cli {

struct MonitorKey {
  char key;
  std::string_view action;
};
inline constexpr MonitorKey kMonitorKeys[] = {
    {'?', "list these keys"},
    {'h', "hex view on/off"},
    {'t', "time stamps on/off"},
    {'b', "send a break"},
    {'d', "toggle DTR"},
    {'r', "toggle RTS"},
    {'m',
     "write a mark line with the time to the screen, and to the capture when the "
     "capture has time stamps"},
    {'s', "show the line settings and the counts received and sent"},
    {'q', "end the monitor"},
};

// "Keys after Ctrl+]:" and a line per key, as --help and `?` show them.
inline std::string MonitorKeysHelp() {
  std::string text = "Keys after Ctrl+]:\n";
  for (const auto& k : kMonitorKeys)
    text += std::string("  ") + k.key + "  " + std::string(k.action) + "\n";
  return text;
}

}  // namespace cli
