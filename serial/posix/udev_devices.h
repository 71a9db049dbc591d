// The serial devices as the system's device manager (udev) knows them, for Linux: every
// driver's ports, what the hardware database says of them, their stable names, and their
// arrivals, each told once the manager has set the device up (its rights, its links). Where no
// device manager runs (a container), none of this is used: the scan of /dev is.
// Errors: none; a manager that cannot be reached leaves the list empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serial::posix {

// Whether a device manager runs here: its control socket is there. TARVO_UDEV_CONTROL names
// another file to look for, so that the tests choose the path they test.
bool DeviceManagerRuns();

struct ManagedDevice {
  std::string node;                // the device's node, /dev/ttyUSB0
  std::string syspath;             // where sysfs has it
  std::uint64_t number = 0;        // the device number (dev_t)
  std::vector<std::string> links;  // the names the manager made for it (by-id, by-path)
  std::string description;         // vendor and model, as the hardware database names them
  std::string serialNumber;        // the adapter's, where it has one
  // Differs for every arrival of a device, so that one that went and came back is new.
  std::uint64_t appearance = 0;

  // Its /dev/serial/by-id link, or empty.
  std::string StableName() const;
};

class UdevDevices {
 public:
  // Listens for arrivals, then looks at the devices present, so that none falls between.
  UdevDevices();
  ~UdevDevices();
  UdevDevices(const UdevDevices&) = delete;
  UdevDevices& operator=(const UdevDevices&) = delete;

  // Readable when the manager has news for Update. -1 where it cannot be reached.
  int Handle() const;
  // Takes the arrivals and removals told since the last call. True when the list changed.
  bool Update();
  // The serial ports present, in the natural order of their nodes.
  const std::vector<ManagedDevice>& Devices() const { return devices_; }
  const ManagedDevice* ByNumber(std::uint64_t number) const;
  // Whether the kernel has a device by that number that the manager has not told of yet (a
  // node made a moment before the manager set it up). False for what is no kernel device.
  bool Untold(std::uint64_t number) const;

 private:
  struct Handles;
  void Take(void* device, bool arrived);
  void Sort();

  std::unique_ptr<Handles> handles_;
  std::vector<ManagedDevice> devices_;
  std::uint64_t appearances_ = 0;
};

}  // namespace serial::posix
