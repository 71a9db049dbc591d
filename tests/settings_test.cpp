// The window found as it was left: the settings stored on close and taken back at the next
// start where they are still valid; the INI form of the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dialog_fixture.h"
#include "framework/settings.h"
#include "memory_store.h"
#include "support.h"
#include "system/path.h"
#include "temp_path.h"

namespace {

using fw::SettingsLoad;
using fw::SettingValues;

class SettingsTest : public DialogTest {
 protected:
  // Starts the window on `store` (null: --no-settings) with ports 3 and 4 present.
  void StartOn(fw::SettingsStore* store, bool paceGiven = false, bool ackPace = false) {
    fake.available = {3, 4};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->m_pSettings = store;
    dlg->m_bPaceGiven = paceGiven;
    dlg->m_bAckPace = ackPace;
    dlg->Create();
    host = &fw::headless::HeadlessHost::Of(*dlg);
    host->Show();
  }
  void Close() { dlg->DestroyWindow(); }

  // What the window shows of the settings a store keeps.
  SettingValues Shown() {
    SettingValues shown;
    shown["port"] = host->ComboGetCurSel(IDC_PORT) < 0 ? "" : host->GetText(IDC_PORT);
    shown["baud"] = host->GetText(IDC_BAUD);
    shown["stop_bits"] = host->GetText(IDC_STOP_BITS);
    shown["data_bits"] = host->GetText(IDC_DATA_BITS);
    shown["parity"] = host->GetText(IDC_PARITY);
    shown["flow"] = host->GetText(IDC_FLOW);
    shown["ack_pace"] = host->menu.at(IDM_ACK_PACE).checked ? "1" : "0";
    return shown;
  }
  // The folders the firmware and save dialogs open in.
  std::pair<std::string, std::string> DialogFolders() {
    host->answers.push_back({std::nullopt});
    host->Click(IDC_CHOOSE_FIRMWARE);
    dlg->m_strReceived = "x";  // the save button saves only something
    host->answers.push_back({std::nullopt});
    host->Click(IDC_SAVE_RECEIVED);
    const auto& modals = host->modals;
    return {modals[modals.size() - 2].settings.folder, modals.back().settings.folder};
  }

  MemoryStore store;
};

const SettingValues kDefaultsShown = {{"port", ""},       {"baud", "115200"}, {"stop_bits", "1"},
                                      {"data_bits", "8"}, {"parity", "无"},   {"flow", "无"},
                                      {"ack_pace", "0"}};

struct StartRow {
  const char* name;
  SettingsLoad state;
  SettingValues stored;
  SettingValues shown;  // kDefaultsShown with these changed
  bool foldersTaken;
};
void PrintTo(const StartRow& r, std::ostream* os) {
  *os << r.name;
}

class Starts : public SettingsTest, public ::testing::WithParamInterface<StartRow> {};

// Each setting is taken back when it is still offered; otherwise the window shows what it
// shows at its first start.
TEST_P(Starts, TakeBackWhatIsStillValid) {
  const StartRow& row = GetParam();
  const std::string folder = ::testing::TempDir();
  store.state = row.state;
  store.values = row.stored;
  if (row.foldersTaken) store.values["firmware_folder"] = store.values["save_folder"] = folder;
  ::testing::internal::CaptureStderr();
  StartOn(&store);
  const std::string said = ::testing::internal::GetCapturedStderr();

  SettingValues expected = kDefaultsShown;
  for (const auto& [name, value] : row.shown) expected[name] = value;
  EXPECT_EQ(Shown(), expected);
  const std::string taken = row.foldersTaken ? folder : "";
  EXPECT_EQ(DialogFolders(), std::make_pair(taken, taken));
  if (row.state == SettingsLoad::Damaged)
    EXPECT_EQ(said,
              "tarvo: note: the stored settings in the test's store were ignored: line 2 is "
              "not name=value\n");
  else
    EXPECT_EQ(said, "");
}

const SettingValues kAllValid = {{"port", "COM4"},   {"baud", "921600"},    {"stop_bits", "2"},
                                 {"data_bits", "7"}, {"parity", "even"},    {"flow", "rtscts"},
                                 {"ack_pace", "1"},  {"future_key", "kept"}};

INSTANTIATE_TEST_SUITE_P(
    Stores, Starts,
    ::testing::Values(
        StartRow{"FirstStart", SettingsLoad::Missing, {}, {}, false},
        StartRow{"Valid",
                 SettingsLoad::Loaded,
                 kAllValid,
                 {{"port", "COM4"},
                  {"baud", "921600"},
                  {"stop_bits", "2"},
                  {"data_bits", "7"},
                  {"parity", "偶校验"},
                  {"flow", "RTS/CTS"},
                  {"ack_pace", "1"}},
                 true},
        // The entries after the written ones, 1.5 stop bits with 5 data bits.
        StartRow{
            "PastTheWrittenEntries",
            SettingsLoad::Loaded,
            {{"stop_bits", "1.5"}, {"data_bits", "5"}, {"parity", "mark"}, {"flow", "xonxoff"}},
            {{"stop_bits", "1.5"},
             {"data_bits", "5"},
             {"parity", "标记校验"},
             {"flow", "XON/XOFF"}},
            false},
        // A store written by hand: 1.5 stop bits do not go with 8 data bits.
        StartRow{"OneAndAHalfStopBitsWithEightDataBits",
                 SettingsLoad::Loaded,
                 {{"stop_bits", "1.5"}, {"data_bits", "8"}, {"parity", "space"}},
                 {{"parity", "空格校验"}},
                 false},
        StartRow{"PortNoLongerListed",
                 SettingsLoad::Loaded,
                 {{"port", "COM9"}, {"baud", "9600"}},
                 {{"baud", "9600"}},
                 false},
        StartRow{"ValuesOutsideTheLists",
                 SettingsLoad::Loaded,
                 {{"port", ""},
                  {"baud", "12345"},
                  {"stop_bits", "1.25"},
                  {"data_bits", "9"},
                  {"parity", "sticky"},
                  {"flow", "hardware"},
                  {"ack_pace", "yes"},
                  {"firmware_folder", "/no/such/folder"},
                  {"save_folder", ""}},
                 {},
                 false},
        StartRow{"DamagedStore", SettingsLoad::Damaged, kAllValid, {}, false}),
    RowName());

// What the user set is what the next start shows; keys the window does not know are kept.
TEST_F(SettingsTest, WhatIsLeftOnCloseIsFoundAtTheNextStart) {
  store.state = SettingsLoad::Loaded;
  store.values = {{"future_key", "kept"}};
  StartOn(&store);
  host->Select(IDC_PORT, 1);
  host->Select(IDC_BAUD, 3);  // 9600
  host->Select(IDC_PARITY, 1);
  host->Select(IDC_FLOW, 2);  // XON/XOFF
  host->ChooseMenuItem(IDM_ACK_PACE);
  const std::string folder = ::testing::TempDir();
  host->answers.push_back({fw::FileChoice{folder, "fw.hex"}});
  host->Click(IDC_CHOOSE_FIRMWARE);
  const SettingValues left = Shown();
  Close();
  EXPECT_EQ(store.saves, 1);
  EXPECT_EQ(store.values.at("port"), "COM4");
  EXPECT_EQ(store.values.at("parity"), "odd");
  EXPECT_EQ(store.values.at("flow"), "xonxoff");
  EXPECT_EQ(store.values.at("firmware_folder"), folder);
  EXPECT_EQ(store.values.count("save_folder"), 0u);
  EXPECT_EQ(store.values.at("future_key"), "kept");

  StartOn(&store);
  EXPECT_EQ(Shown(), left);
  EXPECT_EQ(DialogFolders(), std::make_pair(folder, std::string()));
}

// The protocol of 发送文件 and 接收文件 comes back as chosen; an unknown word leaves the raw send.
TEST_F(SettingsTest, TheFileProtocolIsFoundAtTheNextStart) {
  store.state = SettingsLoad::Loaded;
  StartOn(&store);
  EXPECT_EQ(host->ComboGetCurSel(IDC_FILE_PROTOCOL), 0);
  host->Select(IDC_FILE_PROTOCOL, 3);
  Close();
  EXPECT_EQ(store.values.at("file_protocol"), "ymodem");
  StartOn(&store);
  EXPECT_EQ(host->ComboGetCurSel(IDC_FILE_PROTOCOL), 3);
  Close();
  store.values["file_protocol"] = "kermit";
  StartOn(&store);
  EXPECT_EQ(host->ComboGetCurSel(IDC_FILE_PROTOCOL), 0);
}

// --no-settings: nothing is taken and nothing is stored.
TEST_F(SettingsTest, WithoutAStoreTheWindowStartsAsWrittenAndStoresNothing) {
  store.state = SettingsLoad::Loaded;
  store.values = kAllValid;
  StartOn(nullptr);
  EXPECT_EQ(Shown(), kDefaultsShown);
  host->Select(IDC_BAUD, 3);
  Close();
  EXPECT_EQ(store.saves, 0);
  EXPECT_EQ(store.values, kAllValid);
}

// --pace on the command line wins for its run; the stored item stays unless the user
// switches it.
TEST_F(SettingsTest, APaceGivenAtStartWinsForItsRunOnly) {
  store.state = SettingsLoad::Loaded;
  store.values = {{"ack_pace", "0"}};
  StartOn(&store, /*paceGiven=*/true, /*ackPace=*/true);
  EXPECT_TRUE(host->menu.at(IDM_ACK_PACE).checked);
  EXPECT_TRUE(dlg->m_bAckPace);
  Close();
  EXPECT_EQ(store.values.at("ack_pace"), "0");
}

TEST_F(SettingsTest, APortThatComesLaterIsChosenOnceListed) {
  store.state = SettingsLoad::Loaded;
  store.values = {{"port", "COM7"}};
  StartOn(&store);
  EXPECT_EQ(host->ComboGetCurSel(IDC_PORT), -1);
  fake.available = {3, 4, 7};
  fake.devicesChanged = true;
  host->Advance(kPortWatchPeriodMs);
  EXPECT_EQ(host->GetText(IDC_PORT), "COM7");
}

struct IniRow {
  const char* name;
  std::string text;
  bool parsed;
  SettingValues values;
  std::string why;
};
void PrintTo(const IniRow& r, std::ostream* os) {
  *os << r.name;
}
class IniForm : public ::testing::TestWithParam<IniRow> {};

TEST_P(IniForm, ReadsSettingsAndRefusesWhatIsNot) {
  const IniRow& row = GetParam();
  SettingValues values;
  std::string why;
  EXPECT_EQ(fw::ParseIniSettings(row.text, "window", values, why), row.parsed);
  EXPECT_EQ(values, row.values);
  EXPECT_EQ(why, row.why);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IniForm,
    ::testing::Values(
        IniRow{"Written",
               fw::FormatIniSettings({{"a", "1"}, {"b", "x=y z"}}, "window", "c"),
               true,
               {{"a", "1"}, {"b", "x=y z"}},
               ""},
        IniRow{"CommentsBlanksCrLfAndOtherSections",
               "# hand-made\r\n\r\n[other]\r\na=0\r\n[ window ]\r\n a = 2 \r\n;x\r\n",
               true,
               {{"a", "2"}},
               ""},
        IniRow{"NotASetting", "[window]\na=1\ngarbage\n", false, {}, "line 3 is not name=value"},
        IniRow{"NoName", "[window]\n=1\n", false, {}, "line 2 is not name=value"},
        IniRow{
            "OpenSection", "[window\na=1\n", false, {}, "line 1 opens a section it does not close"},
        IniRow{
            "ZeroByte", std::string("[window]\na=1\0\n", 13), false, {}, "it holds a zero byte"}),
    RowName());

// A value that cannot be written back as it is (a line break, spaces at its ends) is left
// out, so that the next start takes the default for it rather than a different value.
TEST(IniForm, ValuesThatWouldChangeOnTheWayAreLeftOut) {
  SettingValues values;
  std::string why;
  ASSERT_TRUE(fw::ParseIniSettings(
      fw::FormatIniSettings({{"a", "x\ny"}, {"b", " padded"}, {"c", "ok"}}, "window", "t"),
      "window", values, why));
  EXPECT_EQ(values, (SettingValues{{"c", "ok"}}));
}

}  // namespace

// The auto log, its file and its stamps are what the next start comes up with: the log goes
// on in the same file, after what the last run left there.
TEST_F(SettingsTest, TheAutoLogGoesOnAfterARestart) {
  const std::string folder = TestTempPath("_autolog");
  std::filesystem::create_directories(folder);
  const std::string path = sys::JoinDialogPath(folder, "auto.log");
  StartOn(&store);
  host->Click(IDC_AUTO_LOG_STAMPS);
  host->answers.push_back({fw::FileChoice{folder, "auto.log"}});
  host->Click(IDC_AUTO_LOG);
  host->Select(IDC_PORT, 0);
  host->Click(IDC_OPEN_PORT);
  fake.arrivals.push_back("first run\r\n");
  host->Advance(10);
  Close();
  EXPECT_EQ(store.values["auto_log"], "1");
  EXPECT_EQ(store.values["auto_log_file"], path);
  EXPECT_EQ(store.values["auto_log_stamps"], "1");
  const std::size_t firstRun = ReadFile(path).size();

  StartOn(&store);
  EXPECT_TRUE(host->Ctl(IDC_AUTO_LOG).checked);
  EXPECT_TRUE(host->Ctl(IDC_AUTO_LOG_STAMPS).checked);
  EXPECT_EQ(host->GetText(IDC_AUTO_LOG_PATH), path);
  EXPECT_NE(dlg->m_strPrompt.find("自动记录开始"), std::string::npos) << dlg->m_strPrompt;
  host->Select(IDC_PORT, 0);
  host->Click(IDC_OPEN_PORT);
  fake.arrivals.push_back("second run\r\n");
  host->Advance(10);
  host->Click(IDC_AUTO_LOG);
  Close();
  EXPECT_EQ(store.values["auto_log"], "0");
  const std::string log = ReadFile(path);
  ASSERT_GT(log.size(), firstRun);
  EXPECT_TRUE(std::regex_match(log.substr(0, firstRun),
                               std::regex(R"(\[[0-9:.]{12}\] first run\r\n[^]*)")));
  EXPECT_TRUE(
      std::regex_match(log.substr(firstRun), std::regex(R"(\[[0-9:.]{12}\] second run\r\n[^]*)")));
  StartOn(&store);
  EXPECT_FALSE(host->Ctl(IDC_AUTO_LOG).checked);
  Close();
  std::filesystem::remove_all(folder);
}
