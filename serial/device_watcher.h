// Tells when serial devices may have arrived or gone, so that a port list can be built
// again at once rather than when its user next looks: a USB adapter plugged in, pulled
// out, a virtual port made. It never says which: a listing (or PresentDevices) does.
// Errors: none; where the system offers no watch, nothing is ever reported changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace serial {

class DeviceWatcher {
 public:
  DeviceWatcher();
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Also reports the entry at `path` coming and going (a link or a pseudo-terminal a user
  // named), where the system's own devices are not.
  void AddPath(const std::string& path);
  // Reports the entries whose paths match `pattern` (wildcards * and ? in its last part)
  // coming and going.
  void AddPattern(const std::string& pattern);
  // True when something changed since the last call. Never waits.
  bool Changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A device as a station sees it: its name as it is opened, and what tells one device from
// another made later under the same name.
struct PresentDevice {
  std::string name;
  // Differs for a device made anew under the same name (its node or link made again), so
  // that one that went and came back between two looks is seen as new all the same. Empty
  // where the system tells nothing beyond the name.
  std::string identity;
};

// The serial devices present now: with no patterns those of the system's serial families
// (the system's list of serial ports on Windows), else the paths that match one of
// `patterns` (wildcards * and ? in the last part) and lead to something.
std::vector<PresentDevice> PresentDevices(const std::vector<std::string>& patterns);

}  // namespace serial
