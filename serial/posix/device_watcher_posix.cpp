// The device watcher on Linux: the device manager's arrivals and removals where it runs, else
// inotify on /dev, where the kernel makes and removes the serial devices' nodes; and inotify on
// the folders of the paths a user named.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "serial/device_watcher.h"
#include "serial/name_match.h"
#include "serial/posix/device_scan.h"
#include "serial/posix/udev_devices.h"

namespace serial {
namespace {

// The entries of one watched folder that matter.
struct Filter {
  bool families = false;  // the serial families' names
  std::set<std::string> names;
  std::vector<std::string> patterns;

  bool Matches(const std::string& name) const {
    if (families && posix::IsSerialFamily(name)) return true;
    if (names.count(name) > 0) return true;
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return NameMatches(p, name); });
  }
};

// A path's folder and last part: "board" is "." and "board", "/x" is "/" and "x".
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Which device a name leads to: its number for a device, else the file itself.
std::string DeviceOf(const struct stat& target) {
  if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode))
    return "device " + std::to_string(target.st_rdev);
  return "file " + std::to_string(target.st_dev) + ":" + std::to_string(target.st_ino);
}

// What tells an entry made again from the one that was there: its inode, and for a link its
// change time too (a folder of links may give a freed inode to the next). A node's change
// time is left out: the device manager gives a new node its group and mode a moment after
// the kernel made it, and that is no new device.
std::string MadeOf(const struct stat& entry) {
  if (!S_ISLNK(entry.st_mode)) return std::to_string(entry.st_ino);
  char made[80];
  std::snprintf(made, sizeof made, "%llu:%lld.%ld", static_cast<unsigned long long>(entry.st_ino),
                static_cast<long long>(entry.st_ctim.tv_sec),
                static_cast<long>(entry.st_ctim.tv_nsec));
  return made;
}

// What the device manager has told, where it runs: a device it has not set up yet is not
// there yet.
struct Told {
  const posix::UdevDevices* managed = nullptr;

  bool Hides(const struct stat& target) const {
    return managed && S_ISCHR(target.st_mode) &&
           managed->Untold(static_cast<std::uint64_t>(target.st_rdev));
  }
};

// The entries of `folder` that `keep` takes, each as a present device when it leads to
// something.
void Look(const std::string& folder, const std::function<bool(const std::string&)>& keep,
          const Told& told, std::vector<PresentDevice>& out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !keep(name)) continue;
    const std::string path = folder == "." ? name : Join(folder, name);
    struct stat entry {
    }, target{};
    if (lstat(path.c_str(), &entry) != 0 || stat(path.c_str(), &target) != 0) continue;
    if (told.Hides(target)) continue;
    out.push_back({path, DeviceOf(target), MadeOf(entry), S_ISLNK(entry.st_mode)});
  }
  closedir(dir);
}

}  // namespace

struct DeviceWatcher::Impl {
  int fd = -1;
  std::map<int, Filter> filters;  // per watched folder
  std::unique_ptr<posix::UdevDevices> managed;
  int both = -1;  // with a device manager: ready when the manager or inotify has news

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
  if (posix::DeviceManagerRuns()) {
    impl_->managed = std::make_unique<posix::UdevDevices>();
    impl_->both = epoll_create1(EPOLL_CLOEXEC);
    for (const int fd : {impl_->fd, impl_->managed->Handle()}) {
      epoll_event e{};
      e.events = EPOLLIN;
      if (fd >= 0) epoll_ctl(impl_->both, EPOLL_CTL_ADD, fd, &e);
    }
    return;
  }
#endif
  const int wd = impl_->Watch("/dev");
  if (wd >= 0) impl_->filters[wd].families = true;
}

DeviceWatcher::~DeviceWatcher() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->both >= 0) ::close(impl_->both);
}

void DeviceWatcher::AddPath(const std::string& path) {
  const auto [folder, name] = Split(path);
  const int wd = impl_->Watch(folder);
  if (wd >= 0) impl_->filters[wd].names.insert(name);
}

void DeviceWatcher::AddPattern(const std::string& pattern) {
  const auto [folder, name] = Split(pattern);
  const int wd = impl_->Watch(folder);
  if (wd >= 0) impl_->filters[wd].patterns.push_back(name);
}

bool DeviceWatcher::Changed() {
#ifdef __linux__
  bool changed = impl_->managed && impl_->managed->Update();
  if (impl_->fd < 0) return changed;
  alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len == 0) continue;
      auto it = impl_->filters.find(e->wd);
      if (it != impl_->filters.end() && it->second.Matches(e->name)) changed = true;
    }
  }
  return changed;
#else
  return false;
#endif
}

std::intptr_t DeviceWatcher::Handle() const {
  return impl_->both >= 0 ? impl_->both : impl_->fd;
}

bool DeviceWatcher::ArrivalsSettled() const {
  return impl_->managed != nullptr;
}

namespace {

std::vector<PresentDevice> Collect(const std::vector<std::string>& patterns, const Told& told) {
  std::vector<PresentDevice> found;
  if (patterns.empty() && told.managed) {
    // Every name the manager gave the device, each leading to it; one that went and came back
    // is another arrival, whatever its names.
    for (const posix::ManagedDevice& m : told.managed->Devices()) {
      const std::string device = "device " + std::to_string(m.number);
      const std::string made = "arrival " + std::to_string(m.appearance);
      found.push_back({m.node, device, made, false});
      for (const std::string& link : m.links) found.push_back({link, device, made, true});
    }
  }
  if (patterns.empty() && !told.managed) {
    Look(
        "/dev", [](const std::string& name) { return posix::IsSerialFamily(name); }, told, found);
  }
  for (const std::string& pattern : patterns) {
    const auto [folder, last] = Split(pattern);
    Look(
        folder, [&last = last](const std::string& name) { return NameMatches(last, name); }, told,
        found);
  }
  std::sort(found.begin(), found.end(), [](const PresentDevice& a, const PresentDevice& b) {
    return posix::NaturalLess(a.name, b.name);
  });
  found.erase(
      std::unique(found.begin(), found.end(),
                  [](const PresentDevice& a, const PresentDevice& b) { return a.name == b.name; }),
      found.end());
  return found;
}

}  // namespace

std::vector<PresentDevice> DeviceWatcher::Present(const std::vector<std::string>& patterns) const {
  Told told;
  told.managed = impl_->managed.get();
  return Collect(patterns, told);
}

std::vector<PresentDevice> PresentDevices(const std::vector<std::string>& patterns) {
  std::unique_ptr<posix::UdevDevices> managed;
  if (posix::DeviceManagerRuns()) managed = std::make_unique<posix::UdevDevices>();
  Told told;
  told.managed = managed.get();
  return Collect(patterns, told);
}

}  // namespace serial
