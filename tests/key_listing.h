// The monitor's key table as every listing of it (`?`, --help, the README, the manual page)
// should read.
#pragma once

#include <string>

#include "cli/monitor/monitor_keys.h"
#include "listing.h"

// A key of the monitor's and what it does, a line each, in two columns: two spaces at least
// between them, as help2man needs to see an item.
inline const std::string kKeyLinePattern = R"(  (\S+)  +(.+))";

// The monitor's key table as every listing of it should read.
inline ListingRows MonitorKeyRows() {
  ListingRows rows;
  for (const cli::MonitorKey& k : cli::kMonitorKeys) rows.emplace_back(cli::KeyName(k), k.does);
  return rows;
}
