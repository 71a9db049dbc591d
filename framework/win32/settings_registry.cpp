// The user's settings in the registry, HKEY_CURRENT_USER\Software\<program>: one multi-string
// value, "window", of "name=value" entries, which one write replaces whole, so that a
// program that dies meanwhile leaves the store as it was.
#include <windows.h>

#include <string>

#include "framework/settings.h"
#include "framework/win32/win32_text.h"

namespace fw {
namespace {

constexpr wchar_t kValueName[] = L"window";
constexpr DWORD kMaxBytes = 64 * 1024;

std::string ErrorText(LSTATUS status) {
  return "registry error " + std::to_string(status);
}

class RegistryStore : public SettingsStore {
 public:
  explicit RegistryStore(std::string_view program)
      : key_(L"Software\\" + win32::Utf8ToWide(program)), where_(program) {}

  SettingsLoad Load(SettingValues& values, std::string& why) override {
    values.clear();
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return SettingsLoad::Missing;
    if (status != ERROR_SUCCESS) {
      why = ErrorText(status);
      return SettingsLoad::Damaged;
    }
    DWORD type = 0, bytes = 0;
    // A null buffer asks for the type and size alone, so that both are checked before any data is
    // read.
    status = RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &bytes);
    std::wstring data;
    if (status == ERROR_SUCCESS && type == REG_MULTI_SZ && bytes <= kMaxBytes) {
      // The spare unit makes room for an odd byte: a 7-byte value needs 4 units, while 7 / 2 gives
      // 3. Should the value grow between the two queries, the second fails for lack of room and
      // the store counts as damaged.
      data.resize(bytes / sizeof(wchar_t) + 1);
      status = RegQueryValueExW(key, kValueName, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &bytes);
      data.resize(bytes / sizeof(wchar_t));
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return SettingsLoad::Missing;
    if (status != ERROR_SUCCESS) {
      why = ErrorText(status);
      return SettingsLoad::Damaged;
    }
    // A wrong type or too large a value skipped the read above with a good status, so it is turned
    // away here, once the key is closed.
    if (type != REG_MULTI_SZ || bytes > kMaxBytes) {
      why = "its value \"window\" is not a list of texts";
      return SettingsLoad::Damaged;
    }
    // The list's strings, each ended by a zero, the list by another: lines of one section.
    std::string text = "[window]\n";
    // "a=1", zero, "b=2", zero, zero becomes the lines a=1 and b=2 under the section. An empty
    // string ends the list; data without a closing zero is taken to its end, where the loop stops.
    for (std::size_t at = 0; at < data.size() && data[at] != L'\0';) {
      const std::size_t end = data.find(L'\0', at);
      text += win32::WideToUtf8(std::wstring_view(data).substr(at, end - at));
      text += '\n';
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    // An entry without an equals sign fails the parse, which makes the whole store Damaged.
    return ParseIniSettings(text, "window", values, why) ? SettingsLoad::Loaded
                                                         : SettingsLoad::Damaged;
  }

  bool Save(const SettingValues& values, std::string& why) override {
    HKEY key = nullptr;
    // Opens the key or creates it, so the first save needs no setup.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
      why = ErrorText(status);
      return false;
    }
    std::wstring data;
    for (const auto& [name, value] : values) {
      if (!StorableValue(value)) continue;
      data += win32::Utf8ToWide(name + '=' + value);
      data += L'\0';
    }
    // Closes the list. With nothing storable this zero is the whole value, which Load reads back
    // as Loaded with no settings, not as Missing.
    data += L'\0';
    status =
        RegSetValueExW(key, kValueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
      why = ErrorText(status);
      return false;
    }
    return true;
  }

  std::string Where() const override { return "HKEY_CURRENT_USER\\Software\\" + where_; }

 private:
  std::wstring key_;
  std::string where_;
};

}  // namespace

std::unique_ptr<SettingsStore> UserSettingsStore(std::string_view program) {
  return std::make_unique<RegistryStore>(program);
}

}  // namespace fw
