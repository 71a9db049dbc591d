#include "serial/posix/device_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>

#include "serial/serial_library.h"

namespace serial::posix {

bool IsSerialFamily(std::string_view name) {
#ifdef __APPLE__
  return name.rfind("cu.", 0) == 0;
#else
  // The length test refuses a bare prefix: "ttyS0" passes, "ttyS" does not.
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"})
    if (name.rfind(prefix, 0) == 0 && name.size() > std::strlen(prefix)) return true;
  return false;
#endif
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits starting at `at`: its leading zeros, then its significant digits.
struct DigitRun {
  std::size_t zeros, begin, end;
};

DigitRun RunAt(const std::string& s, std::size_t at) {
  std::size_t begin = at;
  while (begin < s.size() && s[begin] == '0') ++begin;
  std::size_t end = begin;
  while (end < s.size() && IsDigit(s[end])) ++end;
  return {begin - at, begin, end};
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  // A run may be longer than any integer (a 20-digit serial number in a by-id name), so runs
  // are compared as text: past their leading zeros the longer is the larger, and runs of one
  // length go digit by digit. Equal numbers written with different zeros ("b07", "b7") are
  // told apart by the first such run, more zeros first, so that only equal names are
  // equivalent and the sort's ordering stays strict.
  int zerosOrder = 0;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const DigitRun x = RunAt(a, i), y = RunAt(b, j);
      const std::size_t xLength = x.end - x.begin, yLength = y.end - y.begin;
      if (xLength != yLength) return xLength < yLength;
      if (const int c = a.compare(x.begin, xLength, b, y.begin, yLength)) return c < 0;
      if (zerosOrder == 0 && x.zeros != y.zeros) zerosOrder = x.zeros > y.zeros ? -1 : 1;
      i = x.end;
      j = y.end;
    } else {
      const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb;
      ++i;
      ++j;
    }
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return zerosOrder < 0;
}

namespace {

std::mutex heldMutex;
std::map<int, int> held;  // number: how many layers hold it

bool Present(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

std::string ShownName(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 && path.find('/', 5) == std::string::npos) return path.substr(5);
  return path;
}

}  // namespace

void HoldNumber(int port) {
  std::lock_guard lock(heldMutex);
  ++held[port];
}

void LetNumberGo(int port) {
  std::lock_guard lock(heldMutex);
  if (auto it = held.find(port); it != held.end() && --it->second <= 0) held.erase(it);
}

bool NumberHeld(int port) {
  std::lock_guard lock(heldMutex);
  return held.count(port) != 0;
}

void DeviceTable::AddUserPath(const std::string& path) {
  if (std::find(userPaths_.begin(), userPaths_.end(), path) == userPaths_.end())
    userPaths_.push_back(path);
}

void DeviceTable::Rescan(const std::vector<ManagedDevice>* managed) {
  std::vector<std::string> found;
  if (managed) {
    for (const ManagedDevice& m : *managed) found.push_back(m.node);
  } else if (DIR* dir = opendir("/dev")) {
    while (dirent* e = readdir(dir))
      if (IsSerialFamily(e->d_name)) found.push_back(std::string("/dev/") + e->d_name);
    closedir(dir);
  }
  std::sort(found.begin(), found.end(), NaturalLess);
  spare_.reset();
  leftOut_.clear();
  managed_.clear();
  aliases_.clear();
  for (const auto& path : found)
    if (Number(path, true) == 0) leftOut_.push_back(ShownName(path));
  if (managed) {
    for (const ManagedDevice& m : *managed)
      if (auto it = numbers_.find(m.node); it != numbers_.end()) managed_[it->second] = m;
    for (const auto& path : userPaths_)
      if (const std::string node = ManagedNodeOf(path); !node.empty() && node != path)
        aliases_[path] = node;
  }
  for (const auto& path : userPaths_) {
    if (aliases_.count(path)) continue;
    const bool present = Present(path);
    if (Number(path, present) == 0 && present) leftOut_.push_back(ShownName(path));
  }
  spare_.reset();
}

bool DeviceTable::IsUserPath(int port) const {
  const std::string path = PathOf(port);
  return std::find(userPaths_.begin(), userPaths_.end(), path) != userPaths_.end();
}

std::string DeviceTable::PathOf(int port) const {
  auto it = paths_.find(port);
  return it == paths_.end() ? std::string() : it->second.path;
}

std::string DeviceTable::NameOf(int port) const {
  auto it = paths_.find(port);
  return it == paths_.end() ? std::string() : ShownName(it->second.path);
}

std::string DeviceTable::DescriptionOf(int port) const {
  if (auto it = managed_.find(port); it != managed_.end()) return it->second.description;
  return UsbDeviceText(port, "product");
}

std::string DeviceTable::SerialNumberOf(int port) const {
  if (auto it = managed_.find(port); it != managed_.end()) return it->second.serialNumber;
  return UsbDeviceText(port, "serial");
}

std::string DeviceTable::StableNameOf(int port) const {
  auto it = managed_.find(port);
  return it == managed_.end() ? std::string() : it->second.StableName();
}

std::uint64_t DeviceTable::AppearanceOf(int port) const {
  auto it = managed_.find(port);
  return it == managed_.end() ? 0 : it->second.appearance;
}

std::string DeviceTable::ManagedNodeOf(const std::string& name) const {
  for (const auto& [n, m] : managed_) {
    if (m.node == name) return m.node;
    if (std::find(m.links.begin(), m.links.end(), name) != m.links.end()) return m.node;
  }
  // A link of the user's own, or one the manager made that it did not name.
  char real[PATH_MAX];
  if (!realpath(name.c_str(), real)) return {};
  for (const auto& [n, m] : managed_)
    if (m.node == real) return m.node;
  return {};
}

std::string DeviceTable::UsbDeviceText(int port, const char* file) const {
#ifdef __linux__
  auto it = paths_.find(port);
  if (it == paths_.end()) return {};
  // A link a user named (a station's fixture) stands for the device it points to.
  char real[PATH_MAX];
  const std::string& path = it->second.path;
  const std::string device = realpath(path.c_str(), real) ? real : path;
  std::string name = device.substr(device.rfind('/') + 1);
  std::string link = "/sys/class/tty/" + name + "/device";
  if (!realpath(link.c_str(), real)) return {};
  std::string dir = real;
  // The USB device sits a few levels above the tty's interface; its files alone count, not
  // those of a hub further up (a root hub's "serial" is its controller's address).
  for (int up = 0; up < 4 && !dir.empty(); ++up) {
    if (std::ifstream(dir + "/idVendor")) {
      std::ifstream in(dir + "/" + file);
      std::string text;
      return in && std::getline(in, text) ? text : std::string();
    }
    dir = dir.substr(0, dir.rfind('/'));
  }
#else
  (void)port;
  (void)file;
#endif
  return {};
}

int DeviceTable::NumberOf(std::string_view name) const {
  for (const auto& [n, entry] : paths_)
    if (entry.path == name || ShownName(entry.path) == name) return n;
  if (managed_.empty()) return 0;
  const std::string node = ManagedNodeOf(std::string(name));
  auto it = numbers_.find(node);
  return it == numbers_.end() ? 0 : it->second;
}

int DeviceTable::Number(const std::string& path, bool present) {
  if (auto it = numbers_.find(path); it != numbers_.end()) {
    if (present) paths_[it->second].seen = ++clock_;
    return it->second;
  }
  int n = 0;
  if (next_ <= kMaxPort)
    n = next_++;
  else if (present)
    n = SpareNumber();
  if (n == 0) return 0;
  if (auto old = paths_.find(n); old != paths_.end()) numbers_.erase(old->second.path);
  paths_[n] = {path, ++clock_};
  numbers_[path] = n;
  return n;
}

int DeviceTable::SpareNumber() {
  if (!spare_) {
    // Looked for once a Rescan: every device gone is looked at, and a full table would
    // otherwise look again for every device that finds no number.
    std::vector<std::pair<std::uint64_t, int>> gone;
    for (const auto& [n, entry] : paths_)
      if (!NumberHeld(n) && !Present(entry.path)) gone.push_back({entry.seen, n});
    std::sort(gone.begin(), gone.end(), std::greater<>());
    spare_.emplace();
    for (const auto& g : gone) spare_->push_back(g.second);
  }
  // Held since it was looked at (a layer whose own table gave it to a device present): kept.
  while (!spare_->empty()) {
    const int n = spare_->back();
    spare_->pop_back();
    if (!NumberHeld(n)) return n;
  }
  return 0;
}

}  // namespace serial::posix
