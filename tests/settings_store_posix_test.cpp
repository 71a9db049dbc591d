// The user's settings as a file under the XDG config folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/settings.h"
#include "temp_path.h"

namespace {

// Each test starts with a config folder but no "tarvo" folder in it, so a Load before the first
// Save reports Missing. SetUp points XDG_CONFIG_HOME at the folder again every time, so a test may
// unset it without upsetting the next one here.
class IniStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(base);
    // Set before the store is made, so the store finds it whenever it reads the variable.
    setenv("XDG_CONFIG_HOME", base.c_str(), 1);
    store = fw::UserSettingsStore("Tarvo");
    ASSERT_NE(store, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  std::vector<std::string> FolderEntries() {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so call this only after a Save has
    // succeeded.
    for (const auto& e : std::filesystem::directory_iterator(base + "/tarvo"))
      names.push_back(e.path().filename().string());
    return names;
  }

  const std::string base = TestTempPath(".config");
  // Built from base, which must therefore stay declared above it. The program name "Tarvo" becomes
  // lower case in both the folder and the file.
  const std::string file = base + "/tarvo/tarvo.conf";
  std::unique_ptr<fw::SettingsStore> store;
};

TEST_F(IniStore, LivesUnderTheXdgFolderAndKeepsWhatWasSaved) {
  EXPECT_EQ(store->Where(), file);
  fw::SettingValues values;
  std::string why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Missing);

  const fw::SettingValues saved = {{"port", "/dev/ttyUSB0"}, {"firmware_folder", "/srv/固件"}};
  ASSERT_TRUE(store->Save(saved, why)) << why;
  ASSERT_TRUE(store->Save(saved, why)) << why;  // over the old one
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Loaded);
  EXPECT_EQ(values, saved);
  // Written whole under a name of its own, then renamed: nothing else is left beside it.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tarvo.conf"});
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The settings come out in order of name, though saved lists port first. Searching for the
  // section leaves room for other text before it.
  EXPECT_NE(text.str().find("[window]\nfirmware_folder=/srv/固件\nport=/dev/ttyUSB0\n"),
            std::string::npos)
      << text.str();
}

TEST_F(IniStore, WithoutXdgFolderItIsUnderTheHomeFolder) {
  // A second store is made below, after the change, because the fixture's own was made with the
  // XDG folder set.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", base.c_str(), 1);
  EXPECT_EQ(fw::UserSettingsStore("Tarvo")->Where(), base + "/.config/tarvo/tarvo.conf");
}

struct DamageRow {
  const char* name;
  bool folder;  // a folder where the file should be
  std::string text;
  std::string why;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const DamageRow& r, std::ostream* os) {
  *os << r.name;
}
class IniStoreDamage : public IniStore, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(IniStoreDamage, IsIgnoredWithItsReasonAndReplacedByTheNextSave) {
  const DamageRow& row = GetParam();
  std::filesystem::create_directories(base + "/tarvo");
  if (row.folder)
    std::filesystem::create_directory(file);
  else
    std::ofstream(file, std::ios::binary) << row.text;
  fw::SettingValues values;
  std::string why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Damaged);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(why, row.why);
  // A file cannot be renamed over a folder, so only the rows with a damaged file go on to the
  // save.
  if (row.folder) return;
  ASSERT_TRUE(store->Save({{"baud", "9600"}}, why)) << why;
  EXPECT_EQ(store->Load(values, why), fw::SettingsLoad::Loaded);
}

// The first literal ends after \x7f because the E that follows is a hex digit and would join the
// escape. The 70000 semicolons would read as one comment line, so only the size can be the reason
// for refusing them.
INSTANTIATE_TEST_SUITE_P(Stores, IniStoreDamage,
                         ::testing::Values(DamageRow{"Garbage", false,
                                                     "\x7f"
                                                     "ELF\x02\x01garbage\n",
                                                     "line 1 is not name=value"},
                                           DamageRow{"Huge", false, std::string(70000, ';'),
                                                     "it is larger than any settings file"},
                                           DamageRow{"AFolder", true, "",
                                                     "it is not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniStore, ASaveThatCannotWriteSaysWhyAndLeavesNothing) {
  // A file where the program's folder would be.
  std::ofstream(base + "/tarvo") << "x";
  std::string why;
  EXPECT_FALSE(store->Save({{"baud", "9600"}}, why));
  // The system's text for ENOTDIR, which a path leading through a plain file gives.
  EXPECT_EQ(why, "Not a directory");
}

}  // namespace
