// Tells when serial devices may have arrived or gone, so that a port list can be built
// again at once rather than when its user next looks: a USB adapter plugged in, pulled
// out, a virtual port made. It never says which: a listing (or PresentDevices) does.
// Errors: none; where the system offers no watch, nothing is ever reported changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serial {

struct PresentDevice;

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
  // What turns ready when Changed may have news, for a loop's one wait beside its other
  // handles: a descriptor that turns readable (POSIX), an event that is set (Windows); -1
  // where the system offers no watch. Only Changed takes what it holds.
  std::intptr_t Handle() const;
  // Whether an arrival is told only once the system has set the device up (its rights, its
  // links), so that a device new at a look opens at once; where not (a node seen as the
  // kernel makes it), a new device may refuse its open for a moment.
  bool ArrivalsSettled() const;
  // PresentDevices, as this watcher has been told of them: a device the system has not yet
  // set up is not there yet.
  std::vector<PresentDevice> Present(const std::vector<std::string>& patterns) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A device as a station sees it: its name as it is opened, which device it leads to, and
// what tells one device from another made later under the same name.
struct PresentDevice {
  std::string name;
  // The same for every name of one device (a node and the links to it): its device number,
  // or for what is not a device the file itself. On a system whose ports have one name
  // each, the name.
  std::string device;
  // Differs for a device made anew under the same name (its node or link made again), so
  // that one that went and came back between two looks is seen as new all the same. Empty
  // where the system tells nothing beyond the name.
  std::string identity;
  // A link to the device (an alias the device manager made) rather than the device itself.
  bool link = false;
};

// The serial devices present now: with no patterns those of the system's serial families
// (the system's list of serial ports on Windows), else the paths that match one of
// `patterns` (wildcards * and ? in the last part) and lead to something.
std::vector<PresentDevice> PresentDevices(const std::vector<std::string>& patterns);

}  // namespace serial
