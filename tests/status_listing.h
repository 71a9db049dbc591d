// Where a program's exit statuses are written down for people (README.md, --help, the Windows
// readme): the rows a listing holds, to be compared with the program's one table.
#pragma once

#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

struct StatusListing {
  const char* name;
  std::function<std::string()> text;
  std::string heading;     // the line the rows follow; the first empty line ends them
  std::string rowPattern;  // the status and its meaning
};
inline void PrintTo(const StatusListing& l, std::ostream* os) {
  *os << l.name;
}

using StatusRows = std::vector<std::pair<int, std::string>>;

inline StatusRows RowsOf(const std::string& text, const StatusListing& listing) {
  StatusRows rows;
  const std::regex row(listing.rowPattern);
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line == listing.heading;
      continue;
    }
    if (line.empty()) break;
    if (std::smatch m; std::regex_match(line, m, row)) {
      rows.emplace_back(std::stoi(m[1]), m[2]);
    } else if (!rows.empty() && line.front() == ' ') {
      // A meaning folded onto the lines below its first.
      rows.back().second += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  return rows;
}

// The rows of a program's status table, as a listing should hold them.
template <class Row, std::size_t N>
StatusRows RowsOf(const Row (&table)[N]) {
  StatusRows rows;
  for (const auto& r : table) rows.emplace_back(r.code, std::string(r.meaning));
  return rows;
}

// The two ways the programs write a status row: in a README table, and in --help's footer.
inline constexpr const char* kReadmeRow = R"(\| (\d+) \| (.+) \|)";
inline constexpr const char* kHelpRow = R"( +(\d+) +(.+))";
