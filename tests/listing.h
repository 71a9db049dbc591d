// Where a table of the programs' is written down for people (a help, `?`, the README, a
// manual page): its rows read back, to be held to the table row by row.
#pragma once

#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A row as a listing shows it: the first column and the rest.
using ListingRows = std::vector<std::pair<std::string, std::string>>;

// The rows after the line `heading`, up to the first empty line or the end. `rowPattern`
// matches a row with two groups; a line that does not match but starts with a space continues
// the row before (a meaning folded onto the lines below its first); other lines (a table's
// rule) are passed over.
inline ListingRows RowsOf(const std::string& text, const std::string& heading,
                          const std::string& rowPattern) {
  ListingRows rows;
  const std::regex row(rowPattern);
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line == heading;
      continue;
    }
    if (line.empty()) break;
    if (std::smatch m; std::regex_match(line, m, row)) {
      rows.emplace_back(m[1], m[2]);
    } else if (!rows.empty() && line.front() == ' ') {
      rows.back().second += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  return rows;
}

struct Listing {
  const char* name;
  std::function<std::string()> text;
  std::string heading;     // the line the rows follow; the first empty line ends them
  std::string rowPattern;  // the row's two columns
  ListingRows (*table)();
  bool manualPage = false;
};
inline void PrintTo(const Listing& l, std::ostream* os) {
  *os << l.name;
}

// A program's status table as its listings should hold it: the number, and its meaning.
template <class Row, std::size_t N>
ListingRows TableRows(const Row (&table)[N]) {
  ListingRows rows;
  for (const auto& r : table) rows.emplace_back(std::to_string(r.code), std::string(r.meaning));
  return rows;
}

// The two ways the programs write a status row: in a README table, and in --help's footer.
inline const std::string kReadmeStatusRow = R"(\| (\d+) \| (.+) \|)";
inline const std::string kHelpStatusRow = R"( +(\d+) +(.+))";
