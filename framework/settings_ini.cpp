/*
 * Reads and writes settings as INI text and decides which values survive the trip.
 * FormatIniSettings leaves out a value that StorableValue refuses; that test and ParseIniSettings
 * share Trimmed, so the writer drops just those values whose end blanks the reader would cut off.
 * Nothing is kept between calls.
 */
#include <string>

#include "framework/settings.h"

namespace fw {
namespace {

std::string_view Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

bool StorableValue(std::string_view value) {
  // The length 3 makes the zero byte count as a character; the plain literal would end before it.
  // An empty value passes, while a single space fails, being trimmed to nothing.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
         Trimmed(value).size() == value.size();
}

bool ParseIniSettings(std::string_view text, std::string_view section, SettingValues& values,
                      std::string& why) {
  values.clear();
  if (text.find('\0') != std::string_view::npos) {
    why = "it holds a zero byte";
    return false;
  }
  bool inSection = false;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Comes before the trimming, since Trimmed cuts spaces and tabs but no carriage return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        why = "line " + std::to_string(number) + " opens a section it does not close";
        values.clear();
        return false;
      }
      inSection = Trimmed(line.substr(1, line.size() - 2)) == section;
      continue;
    }
    // The first equals sign splits the line: "a=b=c" gives the name a and the value b=c. A
    // repeated name keeps its last value. Lines of other sections are checked too, and one bad
    // line empties the result.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)).empty()) {
      why = "line " + std::to_string(number) + " is not name=value";
      values.clear();
      return false;
    }
    // Another section's settings are another program's (or a later version's): kept apart.
    if (inSection)
      values[std::string(Trimmed(line.substr(0, equals)))] =
          std::string(Trimmed(line.substr(equals + 1)));
  }
  return true;
}

std::string FormatIniSettings(const SettingValues& values, std::string_view section,
                              std::string_view comment) {
  std::string text = "; ";
  text += comment;
  text += "\n[";
  text += section;
  text += "]\n";
  for (const auto& [name, value] : values) {
    if (!StorableValue(value)) continue;
    text += name + '=' + value + '\n';
  }
  return text;
}

}  // namespace fw
