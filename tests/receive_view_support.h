// What the window tests of the receive box's options share: a clock for the stamps, and the
// bytes a box's text shows, whichever view showed them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "terminal/line_stamp.h"

// A clock of the test's own for the stamps: the window reads it when it takes bytes in.
struct VirtualClock {
  long long ms = 0;
  std::string Stamp() const {
    std::tm t{};
    t.tm_hour = static_cast<int>(ms / 3600000 % 24);
    t.tm_min = static_cast<int>(ms / 60000 % 60);
    t.tm_sec = static_cast<int>(ms / 1000 % 60);
    return term::LineStamp(t, static_cast<int>(ms % 1000));
  }
};

// The bytes of the hex rows and the text of the other lines of a box's text, in order: what
// the box has shown of the stream, whichever way.
struct Seen {
  std::string bytes;
  std::vector<unsigned long> offsets;  // of the hex rows
};
inline Seen BytesShown(const std::string& text) {
  Seen seen;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 2;
    const bool hex = line.size() > 10 && line.compare(8, 2, "  ") == 0 &&
                     line.find_first_not_of("0123456789ABCDEF") == 8;
    if (!hex) {
      seen.bytes += line;
      continue;
    }
    seen.offsets.push_back(std::stoul(line.substr(0, 8), nullptr, 16));
    // Two digits after each space, up to the text column.
    const std::size_t textColumn = line.find("  |");
    for (std::size_t i = 9; i + 2 < textColumn + 1; ++i)
      if (line[i] == ' ' && line[i + 1] != ' ')
        seen.bytes += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
  }
  return seen;
}
