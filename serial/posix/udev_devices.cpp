/*
 * Keeps a list of the serial ports that udev reports, ordered by node name. The constructor fills
 * it by enumerating the "tty" subsystem, and Update then applies the events queued on a netlink
 * monitor. Both paths go through Take, which adds, refreshes or erases one entry keyed by its
 * sysfs path, and both end with Sort because Take leaves the order alone. Outside Linux the same
 * members are stubs that report no manager and no devices.
 */
#include "serial/posix/udev_devices.h"

#ifdef __linux__
#include <libudev.h>
#endif
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "serial/posix/device_scan.h"

namespace serial::posix {

std::string ManagedDevice::StableName() const {
  // Links are already sorted when the list is built, so with several by-id links the same one is
  // picked each time.
  for (const std::string& link : links)
    if (link.rfind("/dev/serial/by-id/", 0) == 0) return link;
  return {};
}

#ifdef __linux__
namespace {

constexpr const char* kControl = "/run/udev/control";

// libudev returns null for a property or attribute that is absent; here that becomes an empty
// string.
std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// The manager's encoded names ("FT232R\x20USB\x20UART") as they read.
std::string Decoded(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // Both hex digits must lie inside the string, hence i + 3. In "FT232R\x20USB" the backslash is
    // at 6, "20" parses to 32 (a space), and i moves to 9 so that the loop goes on at "U".
    // Anything that doesn't parse is copied as it stands.
    if (encoded[i] == '\\' && i + 3 < encoded.size() && encoded[i + 1] == 'x') {
      char* end = nullptr;
      const std::string hex = encoded.substr(i + 2, 2);
      const long c = std::strtol(hex.c_str(), &end, 16);
      if (end && *end == '\0') {
        out += static_cast<char>(c);
        i += 3;
        continue;
      }
    }
    out += encoded[i];
  }
  return out;
}

// The hardware database's name first, then the device's own words, then its plain name.
std::string Named(udev_device* d, const std::string& what) {
  if (const char* db = udev_device_get_property_value(d, (what + "_FROM_DATABASE").c_str()))
    return db;
  if (const char* encoded = udev_device_get_property_value(d, (what + "_ENC").c_str()))
    return Decoded(encoded);
  return Text(udev_device_get_property_value(d, what.c_str()));
}

// A real serial port, not a virtual console or another terminal of the kernel's own: those
// hang off no device. A Bluetooth link's port has no device either, and is one all the same. A
// legacy UART name with no UART behind it says so in its type.
bool IsSerialPort(udev_device* d) {
  if (!udev_device_get_devnode(d)) return false;
  // The parent is borrowed from the device, so it isn't released here. A port without a "type"
  // attribute passes; only an explicit "0" rules it out.
  const std::string name = Text(udev_device_get_sysname(d));
  if (!udev_device_get_parent(d) && name.rfind("rfcomm", 0) != 0) return false;
  const char* type = udev_device_get_sysattr_value(d, "type");
  return !(type && std::strcmp(type, "0") == 0);
}

std::vector<std::string> Links(udev_device* d) {
  std::vector<std::string> links;
  std::istringstream words(Text(udev_device_get_property_value(d, "DEVLINKS")));
  for (std::string link; words >> link;) links.push_back(link);
  // Update compares link lists element by element, so a fixed order keeps the same links told in
  // another order from counting as a change.
  std::sort(links.begin(), links.end(), NaturalLess);
  return links;
}

}  // namespace

bool DeviceManagerRuns() {
  const char* control = std::getenv("TARVO_UDEV_CONTROL");
  // An unset or empty variable falls back to the default path. Only existence is tested; nothing
  // connects to the socket.
  return access(control && *control ? control : kControl, F_OK) == 0;
}

struct UdevDevices::Handles {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
};

UdevDevices::UdevDevices() : handles_(std::make_unique<Handles>()) {
  Handles& h = *handles_;
  h.context = udev_new();
  // Both handles stay null and the list stays empty; the other methods check for this.
  if (!h.context) return;
  h.monitor = udev_monitor_new_from_netlink(h.context, "udev");
  // The filter goes in before receiving starts, so only tty events are queued. If either step
  // fails the monitor is dropped, but the enumeration below still runs: the list is filled once
  // and Update changes nothing after that.
  if (h.monitor &&
      (udev_monitor_filter_add_match_subsystem_devtype(h.monitor, "tty", nullptr) < 0 ||
       udev_monitor_enable_receiving(h.monitor) < 0)) {
    udev_monitor_unref(h.monitor);
    h.monitor = nullptr;
  }
  udev_enumerate* look = udev_enumerate_new(h.context);
  if (!look) return;
  udev_enumerate_add_match_subsystem(look, "tty");
  udev_enumerate_scan_devices(look);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(look)) {
    if (udev_device* d = udev_device_new_from_syspath(h.context, udev_list_entry_get_name(entry))) {
      // A device that arrives during the scan may also be queued on the monitor. Take finds it by
      // its path when Update reads that event, so it isn't listed twice.
      Take(d, true);
      udev_device_unref(d);
    }
  }
  udev_enumerate_unref(look);
  Sort();
}

UdevDevices::~UdevDevices() {
  // Either handle may be null if the constructor stopped early.
  if (handles_->monitor) udev_monitor_unref(handles_->monitor);
  if (handles_->context) udev_unref(handles_->context);
}

int UdevDevices::Handle() const {
  return handles_->monitor ? udev_monitor_get_fd(handles_->monitor) : -1;
}

bool UdevDevices::Update() {
  if (!handles_->monitor) return false;
  // A copy, since Take edits the list in place and the result is judged against the state before
  // the first event.
  const std::vector<ManagedDevice> before = devices_;
  for (;;) {
    pollfd p{Handle(), POLLIN, 0};
    // The zero timeout makes this a check and not a wait: the loop drains what is queued and ends
    // once nothing is left.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    udev_device* d = udev_monitor_receive_device(handles_->monitor);
    if (!d) continue;
    // Every action other than "remove" counts as present, so a "change" event refreshes the entry.
    Take(d, Text(udev_device_get_action(d)) != "remove");
    udev_device_unref(d);
  }
  Sort();
  const auto same = [](const ManagedDevice& a, const ManagedDevice& b) {
    // The appearance catches a device that left and returned between two calls, even on the same
    // node. A new description alone is not reported as a change.
    return a.node == b.node && a.appearance == b.appearance && a.links == b.links;
  };
  return !std::equal(before.begin(), before.end(), devices_.begin(), devices_.end(), same);
}

// Takes void* so that the header needs no libudev types. The caller keeps its reference to the
// device and releases it afterwards.
void UdevDevices::Take(void* handle, bool arrived) {
  auto* d = static_cast<udev_device*>(handle);
  const std::string syspath = Text(udev_device_get_syspath(d));
  auto known = std::find_if(devices_.begin(), devices_.end(),
                            [&](const ManagedDevice& m) { return m.syspath == syspath; });
  // An entry also goes when its device is still there but no longer passes as a serial port.
  if (!arrived || !IsSerialPort(d)) {
    if (known != devices_.end()) devices_.erase(known);
    return;
  }
  ManagedDevice m;
  m.node = Text(udev_device_get_devnode(d));
  m.syspath = syspath;
  m.number = udev_device_get_devnum(d);
  m.links = Links(d);
  std::string vendor = Named(d, "ID_VENDOR"), model = Named(d, "ID_MODEL");
  // The space is added only when both parts exist: an empty vendor with model "FT232R" gives
  // "FT232R", with no leading blank.
  m.description = vendor.empty() || model.empty() ? vendor + model : vendor + " " + model;
  m.serialNumber = Text(udev_device_get_property_value(d, "ID_SERIAL_SHORT"));
  // Told again (its rules run again, its rights changed): the same arrival, unless it now is
  // another device under that path.
  if (known != devices_.end() && known->node == m.node && known->number == m.number) {
    // Copied before the move below overwrites the old entry.
    m.appearance = known->appearance;
    *known = std::move(m);
    return;
  }
  // The counter only grows, so a device removed as 3 comes back with a higher number. The same
  // happens when a known path now has another node or device number.
  m.appearance = ++appearances_;
  if (known != devices_.end())
    *known = std::move(m);
  else
    devices_.push_back(std::move(m));
}

void UdevDevices::Sort() {
  std::sort(devices_.begin(), devices_.end(), [](const ManagedDevice& a, const ManagedDevice& b) {
    return NaturalLess(a.node, b.node);
  });
}

// The pointer leads into the list, so it is good only until the next Update, which may move or
// erase entries.
const ManagedDevice* UdevDevices::ByNumber(std::uint64_t number) const {
  for (const ManagedDevice& m : devices_)
    if (m.number == number) return &m;
  return nullptr;
}

bool UdevDevices::Untold(std::uint64_t number) const {
  if (!handles_->context || ByNumber(number)) return false;
  // 'c' asks for a character device, the kind a tty is; block devices have numbers of their own
  // that could coincide.
  udev_device* d = udev_device_new_from_devnum(handles_->context, 'c', number);
  if (!d) return false;
  const bool tty = Text(udev_device_get_subsystem(d)) == "tty";
  udev_device_unref(d);
  return tty;
}

#else
// Elsewhere there is no such device manager: the scan of /dev is the only way.
bool DeviceManagerRuns() {
  return false;
}

// The type must be complete here, as make_unique and the destructor of the unique_ptr both need
// it.
struct UdevDevices::Handles {};
UdevDevices::UdevDevices() : handles_(std::make_unique<Handles>()) {}
UdevDevices::~UdevDevices() = default;
int UdevDevices::Handle() const {
  return -1;
}
bool UdevDevices::Update() {
  return false;
}
void UdevDevices::Take(void*, bool) {}
void UdevDevices::Sort() {}
const ManagedDevice* UdevDevices::ByNumber(std::uint64_t) const {
  return nullptr;
}
bool UdevDevices::Untold(std::uint64_t) const {
  return false;
}
#endif

}  // namespace serial::posix
