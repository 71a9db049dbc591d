#include "cli/flash/board_tracker.h"

#include <algorithm>

namespace cli {

void BoardTracker::Start(const std::vector<serial::PresentDevice>& present, bool owe,
                         Clock::time_point at) {
  known_.clear();
  owed_.clear();
  Look(present, at);
  if (!owe) owed_.clear();
}

void BoardTracker::Look(const std::vector<serial::PresentDevice>& present, Clock::time_point at) {
  std::map<std::string, std::map<std::string, std::string>> seen;
  std::vector<std::string> order;  // devices in the order of their first name
  for (const serial::PresentDevice& d : present) {
    auto [it, added] = seen.try_emplace(d.device);
    if (added) order.push_back(d.device);
    it->second.emplace(d.name, d.identity);
  }
  // The name a new board is flashed under: its node where that matches, as it is the name
  // seen first when the station looks between the node's making and its links'; else the
  // first link in the listing's order.
  std::map<std::string, std::string> firstName;
  for (const serial::PresentDevice& d : present)
    if (!d.link) firstName.try_emplace(d.device, d.name);
  for (const serial::PresentDevice& d : present) firstName.try_emplace(d.device, d.name);

  for (const std::string& device : order) {
    const auto& names = seen[device];
    auto known = known_.find(device);
    // The same board while the names it had and still has are the entries they were: one
    // made again (a node of a device plugged in anew, beside a link left over) is a new board.
    bool same = false;
    if (known != known_.end()) {
      int common = 0, unchanged = 0;
      for (const auto& [name, made] : names) {
        auto was = known->second.find(name);
        if (was == known->second.end()) continue;
        ++common;
        unchanged += was->second == made;
      }
      same = common > 0 && unchanged == common;
    }
    auto owed = std::find_if(owed_.begin(), owed_.end(),
                             [&](const Appearance& a) { return a.device == device; });
    if (!same) {
      // Made anew before its last appearance was flashed: one flash is owed all the same.
      if (owed != owed_.end()) owed_.erase(owed);
      owed_.push_back({firstName[device], device, at});
    } else if (owed != owed_.end() && names.count(owed->port) == 0) {
      owed->port = firstName[device];  // the name it was owed under went; another stays
    }
  }
  owed_.remove_if([&](const Appearance& a) { return seen.count(a.device) == 0; });
  known_ = std::move(seen);
}

}  // namespace cli
