// Tells when serial devices may have arrived or gone, so that a port list can be built
// again at once rather than when its user next looks: a USB adapter plugged in, pulled
// out, a virtual port made. It never says which: a listing does. Errors: none; where the
// system offers no watch, nothing is ever reported changed.
#pragma once

#include <memory>
#include <string>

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
  // True when something changed since the last call. Never waits.
  bool Changed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace serial
