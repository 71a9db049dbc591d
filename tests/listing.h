// Where a table of the programs' is written down for people (a help, `?`, the README, a
// manual page): its rows read back, to be held to the table row by row.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/monitor/monitor_keys.h"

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

// A key of the monitor's and what it does, a line each, in two columns: two spaces at least
// between them, as help2man needs to see an item.
inline const std::string kKeyLinePattern = R"(  (\S+)  +(.+))";

// The monitor's key table as every listing of it should read.
inline ListingRows MonitorKeyRows() {
  ListingRows rows;
  for (const cli::MonitorKey& k : cli::kMonitorKeys) rows.emplace_back(cli::KeyName(k), k.does);
  return rows;
}
