// Which /dev entries are serial ports, the numbers they go by and the names they show as,
// for the termios layer. Nothing here opens a device: a number not in the table reads as an
// empty path or name, or 0; the serial layer turns that into kErrArg (its results are 0 or a
// byte count on success, a negative SerialError on failure).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace serial::posix {

// Whether a /dev entry belongs to a serial family (ttyS1, ttyUSB0, rfcomm0; cu.* on macOS).
bool IsSerialFamily(std::string_view name);
// ttyS10 after ttyS9: runs of digits compare by value, however many digits they have.
bool NaturalLess(const std::string& a, const std::string& b);

// Port numbers 1 to kMaxPort, given in the order devices are first seen and kept while the
// process runs, so that a port list the user has read stays right after a rescan.
class DeviceTable {
 public:
  // A path the scan does not find (a pseudo-terminal, a link); numbered at the next Rescan.
  void AddUserPath(const std::string& path);
  // Numbers devices not seen before: those of the scan in natural order, then user paths.
  void Rescan();

  std::string PathOf(int port) const;
  const std::vector<std::string>& UserPaths() const { return userPaths_; }
  // A device of the scan shows its own name; a path the user gave shows as given.
  std::string NameOf(int port) const;
  // What sysfs tells of the device, such as a USB adapter's product name; empty elsewhere.
  std::string DescriptionOf(int port) const;
  // The USB adapter's serial number, as sysfs tells it; empty elsewhere.
  std::string SerialNumberOf(int port) const;
  // The number of a port by its path or its shown name, or 0.
  int NumberOf(std::string_view name) const;

 private:
  int Number(const std::string& path);
  // A file of the device's USB parent in sysfs (its "product", its "serial"); empty where
  // there is none.
  std::string UsbDeviceText(int port, const char* file) const;

  std::vector<std::string> userPaths_;
  std::map<int, std::string> paths_;
  int next_ = 1;
};

}  // namespace serial::posix
