// Which /dev entries are serial ports, the numbers they go by and the names they show as,
// for the termios layer. Nothing here opens a device: a number not in the table reads as an
// empty path or name, or 0; the serial layer turns that into kErrArg (its results are 0 or a
// byte count on success, a negative SerialError on failure).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/posix/udev_devices.h"

namespace serial::posix {

// Whether a /dev entry belongs to a serial family (ttyS1, ttyUSB0, rfcomm0; cu.* on macOS).
bool IsSerialFamily(std::string_view name);
// ttyS10 after ttyS9: runs of digits compare by value, however many digits they have.
bool NaturalLess(const std::string& a, const std::string& b);

// The port numbers that a serial layer of this process holds open, or has found lost and not
// yet closed: each layer keeps a table of its own, and a number one of them holds is given to
// no other device by any of them. Safe from any thread.
void HoldNumber(int port);
void LetNumberGo(int port);
bool NumberHeld(int port);

// Port numbers 1 to kMaxPort, given in the order devices are first seen, so that a port list
// the user has read stays right after a rescan. Once every number has been given, a device
// seen for the first time takes the number of the device gone longest, of those no layer
// holds: a station that sees a new name for every board never runs out, and a number's
// device never changes under a program that uses it.
class DeviceTable {
 public:
  // A path the scan does not find (a pseudo-terminal, a link). Numbered at the next Rescan,
  // even while nothing is at the path, as long as a number is still free.
  void AddUserPath(const std::string& path);
  // Numbers devices not seen before: those of the scan in natural order, then user paths.
  // With `managed`, the devices are the device manager's rather than the scan's, and a user
  // path that names one of them (its by-id or by-path link) is that device, not one more.
  void Rescan(const std::vector<ManagedDevice>* managed = nullptr);

  std::string PathOf(int port) const;
  const std::vector<std::string>& UserPaths() const { return userPaths_; }
  // Whether the port is one of the paths the user named.
  bool IsUserPath(int port) const;
  // A device of the scan shows its own name; a path the user gave shows as given.
  std::string NameOf(int port) const;
  // What sysfs tells of the device, such as a USB adapter's product name; empty elsewhere.
  std::string DescriptionOf(int port) const;
  // The USB adapter's serial number, as sysfs tells it; empty elsewhere.
  std::string SerialNumberOf(int port) const;
  // The device manager's by-id link for the device; empty elsewhere.
  std::string StableNameOf(int port) const;
  // Which arrival of a device of the manager's the port's is, while it is present; 0 for
  // every other port.
  std::uint64_t AppearanceOf(int port) const;
  // The number of a port by its path or its shown name, or by a link the device manager made
  // for it, or 0.
  int NumberOf(std::string_view name) const;
  // The devices present at the last Rescan that got no number, every number being held or
  // its device present, by the names they would show as.
  const std::vector<std::string>& LeftOut() const { return leftOut_; }

 private:
  struct Entry {
    std::string path;
    std::uint64_t seen;  // when last numbered or found present, on the table's own clock
  };
  // The path's number, given now if it has none: 0 when none can be. A path with nothing at
  // it takes a number never given before, or none.
  int Number(const std::string& path, bool present);
  // The node of the manager's device that `name` names (the node itself, a link the manager
  // made, or a link that leads to the node), or empty.
  std::string ManagedNodeOf(const std::string& name) const;
  // A number to give again: its device gone and no layer holding it, the one gone longest.
  int SpareNumber();
  // A file of the device's USB parent in sysfs (its "product", its "serial"); empty where
  // there is none.
  std::string UsbDeviceText(int port, const char* file) const;

  std::vector<std::string> userPaths_;
  std::map<int, Entry> paths_;
  std::map<std::string, int> numbers_;  // paths_ the other way round: a day's rescans are many
  std::vector<std::string> leftOut_;
  // The device manager's devices present at the last Rescan, by number, and the user paths
  // that name one of them.
  std::map<int, ManagedDevice> managed_;
  std::map<std::string, std::string> aliases_;
  // Within one Rescan: the numbers that may be given again, most wanted last.
  std::optional<std::vector<int>> spare_;
  std::uint64_t clock_ = 0;
  int next_ = 1;
};

}  // namespace serial::posix
