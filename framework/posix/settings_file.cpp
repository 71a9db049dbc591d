// The user's settings as an INI file under the XDG config folder, replaced whole by a rename
// so that a reader never sees half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/settings.h"

namespace fw {
namespace {

constexpr std::string_view kSection = "window";
constexpr std::size_t kMaxBytes = 64 * 1024;  // a settings file is a few hundred bytes

std::string Errno(int e) {
  return std::strerror(e);
}

// Makes every missing folder of `path` (the file's own name excluded), private to the user
// as the XDG folders are.
int MakeFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

class IniFileStore : public SettingsStore {
 public:
  explicit IniFileStore(std::string path) : path_(std::move(path)) {}

  SettingsLoad Load(SettingValues& values, std::string& why) override {
    values.clear();
    why.clear();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return SettingsLoad::Missing;
      why = Errno(errno);
      return SettingsLoad::Damaged;
    }
    struct stat st {};
    std::string text;
    int error = 0;
    if (fstat(fd, &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      why = "it is not a regular file";
    } else {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxBytes) {
          why = "it is larger than any settings file";
          break;
        }
      }
    }
    close(fd);
    if (error) why = Errno(error);
    if (!why.empty()) return SettingsLoad::Damaged;
    return ParseIniSettings(text, kSection, values, why) ? SettingsLoad::Loaded
                                                         : SettingsLoad::Damaged;
  }

  bool Save(const SettingValues& values, std::string& why) override {
    if (const int e = MakeFolders(path_)) {
      why = Errno(e);
      return false;
    }
    std::string temp = path_ + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      why = Errno(errno);
      return false;
    }
    int error = WriteAll(fd, FormatIniSettings(values, kSection,
                                               "Tarvo's window as it was left; written whenever "
                                               "the window closes."));
    // On the disk before it takes the store's name: a crash leaves the old file or the new.
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temp.c_str(), path_.c_str()) != 0) error = errno;
    if (error) {
      unlink(temp.c_str());
      why = Errno(error);
      return false;
    }
    return true;
  }

  std::string Where() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<SettingsStore> UserSettingsStore(std::string_view program) {
  // XDG: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return nullptr;
  }
  // The folders under it are lower case by custom.
  std::string name(program);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::make_unique<IniFileStore>(base + '/' + name + '/' + name + ".conf");
}

}  // namespace fw
