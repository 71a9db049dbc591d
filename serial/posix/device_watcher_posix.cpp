// The device watcher on Linux: inotify on /dev, where the kernel's device manager makes and
// removes the serial devices' nodes, and on the folders of the paths a user named.
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <climits>
#include <map>
#include <set>

#include "serial/device_watcher.h"
#include "serial/posix/device_scan.h"

namespace serial {

struct DeviceWatcher::Impl {
  int fd = -1;
  // Per watched folder: the names that matter there; none means the serial families.
  std::map<int, std::set<std::string>> names;

  int Watch(const std::string& folder) {
#ifdef __linux__
    if (fd < 0) return -1;
    return inotify_add_watch(fd, folder.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
#else
    (void)folder;
    return -1;
#endif
  }
};

DeviceWatcher::DeviceWatcher() : impl_(std::make_unique<Impl>()) {
#ifdef __linux__
  impl_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
  const int wd = impl_->Watch("/dev");
  if (wd >= 0) impl_->names[wd];
}

DeviceWatcher::~DeviceWatcher() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

void DeviceWatcher::AddPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int wd = impl_->Watch(folder);
  if (wd < 0) return;
  auto& names = impl_->names[wd];
  // A folder that is also watched for the serial families keeps that; a name adds to it.
  if (folder != "/dev" || !names.empty()) names.insert(path.substr(slash + 1));
}

bool DeviceWatcher::Changed() {
#ifdef __linux__
  if (impl_->fd < 0) return false;
  bool changed = false;
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0) continue;
      auto it = impl_->names.find(e->wd);
      if (it == impl_->names.end()) continue;
      const std::string name = e->name;
      if (it->second.empty() ? posix::IsSerialFamily(name) : it->second.count(name) > 0)
        changed = true;
    }
  }
  return changed;
#else
  return false;
#endif
}

}  // namespace serial
