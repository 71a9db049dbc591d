// The user's settings in the registry, under HKEY_CURRENT_USER\Software\<program>.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "framework/settings.h"
#include "settings_key_win32.h"
#include "system/codec.h"

namespace {

// A key of the test's own, so that the program's real key is never touched and tests run
// side by side never share one.
class RegistryStore : public ::testing::Test {
 protected:
  const TestSettingsKey key{"TarvoTest"};
  std::unique_ptr<fw::SettingsStore> store = fw::UserSettingsStore(key.program());
};

// Paths are UTF-8 on Windows.
TEST_F(RegistryStore, LivesUnderTheUsersSoftwareKeyAndKeepsWhatWasSaved) {
  EXPECT_EQ(store->Where(), "HKEY_CURRENT_USER\\Software\\" + key.program());
  fw::SettingValues values;
  std::string why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Missing);
  const fw::SettingValues saved = {{"port", "COM12"},
                                   {"firmware_folder", sys::GbToUtf8("C:\\固件")}};
  ASSERT_TRUE(store->Save(saved, why)) << why;
  ASSERT_TRUE(store->Save(saved, why)) << why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Loaded);
  EXPECT_EQ(values, saved);
  // A value that would not come back as it went is left out, as in the INI form.
  ASSERT_TRUE(store->Save({{"port", " COM3"}, {"baud", "9600"}}, why)) << why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Loaded);
  EXPECT_EQ(values, (fw::SettingValues{{"baud", "9600"}}));
}

TEST_F(RegistryStore, AValueOfAnotherKindIsIgnoredWithItsReason) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.path().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  const DWORD number = 7;
  RegSetValueExW(opened, L"window", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof number);
  RegCloseKey(opened);
  fw::SettingValues values;
  std::string why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Damaged);
  EXPECT_EQ(why, "its value \"window\" is not a list of texts");
  ASSERT_TRUE(store->Save({{"baud", "9600"}}, why));
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Loaded);
  EXPECT_EQ(values, (fw::SettingValues{{"baud", "9600"}}));
}

}  // namespace
