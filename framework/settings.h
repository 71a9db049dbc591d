// What a program keeps between runs for its user: named texts in the system's own place for
// them (Linux: an INI file under the XDG config folder; Windows: a key of the user's part of
// the registry). A store is read once at start and written whole, at once, so that a program
// that dies while writing leaves the store as it was. Errors: Load and Save say what failed
// in `why` (English, for standard error); a store that cannot be read is ignored by its
// caller, never repaired in place.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace fw {

// Name -> value. Names are ASCII; values are the program's own bytes (paths in the system's
// own form), without line breaks or zeros.
using SettingValues = std::map<std::string, std::string>;

enum class SettingsLoad {
  Missing,  // nothing stored yet: the first start
  Loaded,
  Damaged,  // there, but not readable as settings: `why` says how; nothing is taken from it
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual SettingsLoad Load(SettingValues& values, std::string& why) = 0;
  // Replaces what is stored with `values`. False, with `why`, when nothing could be written;
  // the store is then as it was.
  virtual bool Save(const SettingValues& values, std::string& why) = 0;
  // Where the store is, for messages (a path, a registry key).
  virtual std::string Where() const = 0;
};

// The settings of `program` in the system's own place for the user: Linux
// ~/.config/<program in lower case>/<program in lower case>.conf (or under $XDG_CONFIG_HOME),
// Windows HKEY_CURRENT_USER\Software\<program>. Null where there is none (no home folder).
std::unique_ptr<SettingsStore> UserSettingsStore(std::string_view program);

// Whether `value` comes back from a store exactly as it went in: no line break or zero, no
// space or tab at its ends (which readers trim). A value that would not is left out when a
// store is written, so that the next start takes the default for it, not another value.
bool StorableValue(std::string_view value);

// The INI form of settings: one section, "name=value" lines. Parse fails on a line that is
// neither a setting, a section, a comment nor blank, and on a zero byte.
bool ParseIniSettings(std::string_view text, std::string_view section, SettingValues& values,
                      std::string& why);
std::string FormatIniSettings(const SettingValues& values, std::string_view section,
                              std::string_view comment);

}  // namespace fw
