// The device watcher on Windows: the registry's SERIALCOMM map, which the serial drivers
// write as their ports arrive and leave. It is the very list the port listing reads, and
// its change notice needs no window, so the watcher serves a console program too.
#include <windows.h>

#include <string>

#include "serial/device_watcher.h"
#include "serial/name_match.h"
#include "serial/serial_library.h"

namespace serial {

struct DeviceWatcher::Impl {
  HKEY key = nullptr;
  HANDLE event = nullptr;
  bool subtree = false;

  void Arm() {
    if (!key || !event) return;
    // Asynchronous: the event is set at the next change, and the call returns at once.
    RegNotifyChangeKeyValue(key, subtree, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                            event, TRUE);
  }
};

DeviceWatcher::DeviceWatcher() : impl_(std::make_unique<Impl>()) {
  // Without a serial port the map may not exist yet: its parent is watched for its making.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_NOTIFY,
                    &impl_->key) != ERROR_SUCCESS) {
    impl_->key = nullptr;
    impl_->subtree = true;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &impl_->key) !=
        ERROR_SUCCESS)
      impl_->key = nullptr;
  }
  // Reset by Changed alone: a loop's wait that sees it set must leave it for Changed.
  impl_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->Arm();
}

DeviceWatcher::~DeviceWatcher() {
  if (impl_->key) RegCloseKey(impl_->key);
  if (impl_->event) CloseHandle(impl_->event);
}

void DeviceWatcher::AddPath(const std::string&) {}
void DeviceWatcher::AddPattern(const std::string&) {}

bool DeviceWatcher::Changed() {
  if (!impl_->event || WaitForSingleObject(impl_->event, 0) != WAIT_OBJECT_0) return false;
  ResetEvent(impl_->event);
  impl_->Arm();
  return true;
}

std::intptr_t DeviceWatcher::Handle() const {
  return impl_->event ? reinterpret_cast<std::intptr_t>(impl_->event) : -1;
}

// The system's list tells of a port once its driver has made it, with no later step to wait for;
// a station's grace stays for the driver that is slow to let the port be opened.
bool DeviceWatcher::ArrivalsSettled() const {
  return false;
}

std::vector<PresentDevice> DeviceWatcher::Present(const std::vector<std::string>& patterns) const {
  return PresentDevices(patterns);
}

std::vector<PresentDevice> PresentDevices(const std::vector<std::string>& patterns) {
  // The list the port listing reads; the names ignore case, as everywhere on this system.
  SerialLibrary& lib = SystemLibrary();
  std::vector<PresentDevice> found;
  for (int n : lib.PresentPorts().value_or(std::vector<int>{})) {
    const std::string name = lib.PortName(n);
    bool wanted = patterns.empty();
    for (const std::string& p : patterns) wanted = wanted || NameMatches(p, name, true);
    // One name per port here: its number is the device.
    if (wanted) found.push_back({name, "port " + std::to_string(n), {}, false});
  }
  return found;
}

}  // namespace serial
