// Which boards a station owes a flash. A board is the device its port's names lead to, not a
// name: a node and an alias link that both match the station's patterns are one board,
// flashed once under the first of its names the station saw. Of names seen in one look the
// node comes first (the kernel makes it before the device manager links it elsewhere, so
// the choice is the same whether the station looked between the two or not), then the links
// in their natural order. A device that went, or whose names were made again, comes back as a
// new board. Errors: none.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "serial/device_watcher.h"

namespace cli {

class BoardTracker {
 public:
  using Clock = std::chrono::steady_clock;

  struct Appearance {
    std::string port;    // the name its flash opens
    std::string device;  // as serial::PresentDevice has it
    Clock::time_point at;
  };

  // The devices present at the start, owed as well where `owe` says so.
  void Start(const std::vector<serial::PresentDevice>& present, bool owe, Clock::time_point at);
  // The devices present now, in the order the listing gives, seen at `at`: those new since the
  // last look are owed from then on, and what was owed of those gone is forgotten.
  void Look(const std::vector<serial::PresentDevice>& present, Clock::time_point at);
  // In the order of their appearance; the caller takes those it starts.
  std::list<Appearance>& owed() { return owed_; }

 private:
  // Per device, each of its names with what tells that name's entry made again.
  std::map<std::string, std::map<std::string, std::string>> known_;
  std::list<Appearance> owed_;
};

}  // namespace cli
