// Listing, opening and closing the connection, on the test double.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "dialog_fixture.h"
#include "serial/line_settings.h"
#include "support.h"
#include "system/codec.h"
#include "system/host.h"

namespace {

// The serial calls of an open, then the receive tick's start (it runs only while a port is
// open) and the first look at the input lines, for their lamps.
const std::vector<std::string> kOpenSequence = {
    "SerialOpen 3",    "SerialControlA 3 0", "SerialControlB 3 0", "SerialSetParams 3 16 3",
    "SerialFlush 3 2", "SetTimer 5000 10",   "SerialModemLines 3"};

TEST_F(DialogTest, ListingTriesEveryNumberUpTo254InAscendingOrder) {
  Start({12, 3, 255});
  EXPECT_EQ(host->Ctl(IDC_PORT).items.size(), 2u);
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 0), "COM3");
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 1), "COM12");
  int tried = 0, highest = -1;
  for (const auto& c : fake.calls)
    if (c.op == "SerialOpen") ++tried, highest = std::max(highest, c.port);
  EXPECT_EQ(tried, 255);
  EXPECT_EQ(highest, 254);
  EXPECT_EQ(fake.CountOf("SerialClose"), 2);  // each listed port is closed at once
  EXPECT_TRUE(host->IsEnabled(IDC_OPEN_PORT));
}

TEST_F(DialogTest, NoPortLeavesTheOpenButtonDisabled) {
  Start({3});
  fake.available.clear();
  host->DropDown(IDC_PORT);
  EXPECT_EQ(host->ComboCount(IDC_PORT), 0);
  EXPECT_FALSE(host->IsEnabled(IDC_OPEN_PORT));
}

struct RefusedOpen {
  const char* name;
  std::function<void(fw::headless::HeadlessHost&)> setup;
  const char* message;
  int listings = 1;  // the start-up listing, and any the setup brings about
};
void PrintTo(const RefusedOpen& r, std::ostream* os) {
  *os << r.name;
}

class RefusedOpenTest : public DialogTest, public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(RefusedOpenTest, TheFirstFailingCheckShowsItsMessage) {
  Start({3});
  host->Select(IDC_PORT, 0);
  GetParam().setup(*host);
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{GetParam().message});
  EXPECT_EQ(host->modals[0].caption, "提示");
  // Each listing tries every number; beyond them, no open attempt.
  EXPECT_EQ(fake.CountOf("SerialOpen"), 255 * GetParam().listings);
  EXPECT_FALSE(dlg->m_bPortOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedOpenTest,
    ::testing::Values(
        // Everything is unselected: only the first message shows.
        RefusedOpen{"NoPort",
                    [](auto& h) {
                      for (int id : {IDC_PORT, IDC_BAUD, IDC_STOP_BITS, IDC_PARITY, IDC_DATA_BITS})
                        h.Ctl(id).curSel = -1;
                    },
                    "串口未选择"},
        RefusedOpen{"NoBaud",
                    [](auto& h) {
                      for (int id : {IDC_BAUD, IDC_STOP_BITS, IDC_PARITY, IDC_DATA_BITS})
                        h.Ctl(id).curSel = -1;
                    },
                    "波特率未选择"},
        RefusedOpen{"NoStopBits",
                    [](auto& h) {
                      for (int id : {IDC_STOP_BITS, IDC_PARITY, IDC_DATA_BITS})
                        h.Ctl(id).curSel = -1;
                    },
                    "停止位未选择"},
        RefusedOpen{"NoParity",
                    [](auto& h) {
                      for (int id : {IDC_PARITY, IDC_DATA_BITS}) h.Ctl(id).curSel = -1;
                    },
                    "校验方式未选择"},
        RefusedOpen{"NoDataBits", [](auto& h) { h.Ctl(IDC_DATA_BITS).curSel = -1; },
                    "数据长度未选择"}),
    RowName());

struct SettingsRow {
  const char* name;
  std::vector<std::pair<int, int>> selections;  // (list, entry) chosen before the open
  std::string setParams;                        // the line settings call
  int baudCode, stopBitsCode, dataBitsCode, parityCode;
};
void PrintTo(const SettingsRow& r, std::ostream* os) {
  *os << r.name;
}

class OpenSettings : public DialogTest, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(OpenSettings, ConfigureThePortInOrderAndLockTheLists) {
  const SettingsRow& row = GetParam();
  Start({3});
  host->Select(IDC_PORT, 0);
  for (const auto& [list, entry] : row.selections) host->Select(list, entry);
  trace.clear();
  host->Click(IDC_OPEN_PORT);
  std::vector<std::string> sequence = kOpenSequence;
  sequence.at(3) = row.setParams;
  EXPECT_EQ(trace, sequence);
  EXPECT_TRUE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 3);
  EXPECT_EQ(dlg->m_nBaudCode, row.baudCode);
  EXPECT_EQ(dlg->m_nStopBitsCode, row.stopBitsCode);
  EXPECT_EQ(dlg->m_nDataBitsCode, row.dataBitsCode);
  EXPECT_EQ(dlg->m_nParityCode, row.parityCode);
  EXPECT_EQ(host->GetText(IDC_OPEN_PORT), "关闭串口");
  for (int id : {IDC_PORT, IDC_BAUD, IDC_STOP_BITS, IDC_DATA_BITS, IDC_PARITY, IDC_FLOW})
    EXPECT_FALSE(host->IsEnabled(id)) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenSettings,
    ::testing::Values(SettingsRow{"Defaults", {}, "SerialSetParams 3 16 3", 16, 0, 3, 0},
                      SettingsRow{"Others",
                                  {{IDC_BAUD, 3},       // 9600
                                   {IDC_STOP_BITS, 1},  // 2
                                   {IDC_DATA_BITS, 2},  // 7
                                   {IDC_PARITY, 2},     // even
                                   {IDC_PORT, 0}},
                                  "SerialSetParams 3 12 30",
                                  12,
                                  4,
                                  2,
                                  24},
                      // Past the codes: the rate itself, with no code kept.
                      SettingsRow{"Fast",
                                  {{IDC_BAUD, 10}},  // 921600
                                  "SerialSetRate 3 921600 3",
                                  serial::kNoBaudCode,
                                  0,
                                  3,
                                  0},
                      // Past the written settings: the setter that tells a refusal, with the
                      // codes of their own (mark 16, RTS/CTS 128).
                      SettingsRow{"MarkParityAndRtsCts",
                                  {{IDC_PARITY, 3}, {IDC_FLOW, 1}},
                                  "SerialSetRate 3 115200 147",
                                  16,
                                  0,
                                  3,
                                  16}),
    RowName());

TEST_F(DialogTest, AFailedOpenLeavesTheConnectionClosed) {
  Start({3});
  host->Select(IDC_PORT, 0);
  fake.available.clear();  // taken by another program since the listing
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"串口打开失败"});
  EXPECT_EQ(host->modals[0].caption, "提示");
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
  EXPECT_EQ(host->GetText(IDC_OPEN_PORT), "打开串口");
  EXPECT_TRUE(host->IsEnabled(IDC_BAUD));
  EXPECT_TRUE(host->IsEnabled(IDC_PORT));
}

// An adapter that cannot make a rate or a setting of the lists: the open is undone and the
// user told why, in the layer's words; the lists stay free for another choice.
struct LineRefusalRow {
  const char* name;
  std::vector<std::pair<int, int>> selections;  // list, entry
  std::function<void(serial::FakeSerial&)> refuse;
  const char* text;
};
void PrintTo(const LineRefusalRow& r, std::ostream* os) {
  *os << r.name;
}

class LineRefusals : public DialogTest, public ::testing::WithParamInterface<LineRefusalRow> {};

TEST_P(LineRefusals, LeaveTheConnectionClosedWithTheReason) {
  Start({3});
  host->Select(IDC_PORT, 0);
  for (const auto& [list, entry] : GetParam().selections) host->Select(list, entry);
  GetParam().refuse(fake);
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{GetParam().text});
  EXPECT_EQ(host->modals[0].caption, "提示");
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
  EXPECT_EQ(fake.openPort, 0);
  EXPECT_EQ(host->GetText(IDC_OPEN_PORT), "打开串口");
  for (int id : {IDC_BAUD, IDC_STOP_BITS, IDC_DATA_BITS, IDC_PARITY, IDC_FLOW})
    EXPECT_TRUE(host->IsEnabled(id)) << id;
}

// The mode the adapter refuses, with its words.
std::function<void(serial::FakeSerial&)> RefuseMode(serial::LineSettings s, std::string words) {
  return [s, words](serial::FakeSerial& f) { f.refusedModes[*serial::EncodeMode(s)] = words; };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LineRefusals,
    ::testing::Values(LineRefusalRow{"Rate",
                                     {{IDC_BAUD, 13}},  // 2000000
                                     [](auto& f) {
                                       f.refusedRates[2000000] = "The parameter is incorrect.";
                                     },
                                     "串口打开失败\nThe parameter is incorrect."},
                      LineRefusalRow{"MarkParity",
                                     {{IDC_PARITY, 3}},
                                     RefuseMode({115200, 8, 1, 'M'},
                                                "the device does not take mark or space parity"),
                                     "串口打开失败\nthe device does not take mark or space parity"},
                      LineRefusalRow{"RtsCts",
                                     {{IDC_FLOW, 1}},
                                     RefuseMode({115200, 8, 1, 'N', serial::Flow::RtsCts},
                                                "the device does not take RTS/CTS flow control"),
                                     "串口打开失败\nthe device does not take RTS/CTS flow control"},
                      LineRefusalRow{"OneAndAHalfStopBits",
                                     {{IDC_DATA_BITS, 0}, {IDC_STOP_BITS, 2}},
                                     RefuseMode({115200, 5, serial::kOneAndHalfStopBits, 'N'},
                                                "the device does not take 1.5 stop bits"),
                                     "串口打开失败\nthe device does not take 1.5 stop bits"}),
    RowName());

struct RefusalRow {
  const char* name;
  int error;          // what the open returns
  const char* group;  // what the layer names as the device's group
  const char* text;   // the message box's text
};

class OpenRefusals : public DialogTest, public ::testing::WithParamInterface<RefusalRow> {};

// A refusal for lack of rights adds the group to join; every other keeps the one line.
TEST_P(OpenRefusals, ShowTheFailureAndWhatToDoWhenItIsTheUsersRights) {
  const RefusalRow& row = GetParam();
  Start({3});
  host->Select(IDC_PORT, 0);
  fake.available.clear();
  fake.refusals[3] = row.error;
  fake.group = row.group;
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{row.text});
  EXPECT_EQ(host->modals[0].caption, "提示");
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenRefusals,
    ::testing::Values(RefusalRow{"Denied", serial::kErrDenied, "dialout",
                                 "串口打开失败\n请将当前用户加入 dialout 组,然后重新登录"},
                      RefusalRow{"DeniedWithoutAGroup", serial::kErrDenied, "", "串口打开失败"},
                      RefusalRow{"Busy", serial::kErrBusy, "dialout", "串口打开失败"},
                      RefusalRow{"Failed", serial::kErrFail, "dialout", "串口打开失败"}),
    RowName());

TEST_F(DialogTest, CloseThenReopenKeepsTheChoices) {
  Start({3});
  OpenPort();
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(trace, (std::vector<std::string>{"SerialProbe 3", "SerialClose 3", "KillTimer 5000"}));
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
  EXPECT_EQ(host->GetText(IDC_OPEN_PORT), "打开串口");
  for (int id : {IDC_PORT, IDC_BAUD, IDC_STOP_BITS, IDC_DATA_BITS, IDC_PARITY})
    EXPECT_TRUE(host->IsEnabled(id)) << id;
  EXPECT_EQ(host->GetText(IDC_PORT), "COM3");
  trace.clear();
  host->Click(IDC_OPEN_PORT);  // no listing in between: the same port again
  EXPECT_EQ(trace, kOpenSequence);
}

// The list follows the hardware: built at start, again when its list opens and when devices
// come or go while no port is open, keeping the choice while that port is there. Gaining
// the focus after start changes nothing.
TEST_F(DialogTest, ThePortListFollowsDevicesAndKeepsTheChoice) {
  Start({3, 12});
  host->Select(IDC_PORT, 1);  // COM12
  host->Focus(IDC_BAUD);
  host->Focus(IDC_PORT);
  EXPECT_EQ(fake.CountOf("SerialOpen"), 255);  // no listing for the focus
  EXPECT_EQ(host->ComboGetCurSel(IDC_PORT), 1);

  fake.available = {5, 12};  // a board plugged in, another pulled
  fake.devicesChanged = true;
  host->Advance(kPortWatchPeriodMs);
  EXPECT_EQ(fake.CountOf("SerialOpen"), 2 * 255);
  ASSERT_EQ(host->ComboCount(IDC_PORT), 2);
  EXPECT_EQ(host->GetText(IDC_PORT), "COM12");
  host->Advance(5 * kPortWatchPeriodMs);  // nothing changed: no listing
  EXPECT_EQ(fake.CountOf("SerialOpen"), 2 * 255);

  fake.available = {5};
  host->DropDown(IDC_PORT);
  EXPECT_EQ(host->GetText(IDC_PORT), "");  // its port is gone: no choice
  fake.available = {5, 12};
  fake.devicesChanged = true;
  host->Advance(kPortWatchPeriodMs);
  EXPECT_EQ(host->GetText(IDC_PORT), "COM12");  // back, and chosen again

  // While a port is open the list stays as it is.
  host->Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen);
  const int listings = fake.CountOf("SerialOpen");
  fake.devicesChanged = true;
  host->Advance(kPortWatchPeriodMs);
  EXPECT_EQ(fake.CountOf("SerialOpen"), listings);
}

// A port that another program holds or that this user may not open is left out of the list,
// and the prompt log says why, with the holder or the group to join: once, and again only
// after the port opened in between or its reason changed.
struct LeftOutStep {
  const char* what;
  std::set<int> available;
  std::map<int, int> refusals;
  bool holderKnown;
  const char* group;
  std::vector<const char*> says;  // the lines added, each with "\r\n"; "HOLDER" for the holder
};

TEST_F(DialogTest, PortsLeftOutAreSaidOnceWithTheHolderOrTheGroupToJoin) {
  const std::string holder =
      "进程 " + std::to_string(getpid()) + " (" + sys::Utf8ToGb(sys::ProcessName(getpid())) + ")";
  ASSERT_FALSE(sys::ProcessName(getpid()).empty());
  const std::map<int, int> both = {{5, serial::kErrBusy}, {7, serial::kErrDenied}};
  const char* busy = "串口 COM5 被HOLDER 占用,未列出";
  const char* denied =
      "串口 COM7 无权打开,未列出:请将当前用户加入 dialout 组 (sudo usermod -aG dialout "
      "$USER),然后重新登录";
  const LeftOutStep steps[] = {
      {"AtStart", {3}, both, true, "dialout", {busy, denied}},
      {"ListedAgainUnchanged", {3}, both, true, "dialout", {}},
      {"TheBusyOneFreed", {3, 5}, {{7, serial::kErrDenied}}, true, "dialout", {}},
      {"HeldAgain", {3}, both, true, "dialout", {busy}},
      {"AnotherGroup",
       {3},
       both,
       true,
       "uucp",
       {"串口 COM7 无权打开,未列出:请将当前用户加入 uucp 组 (sudo usermod -aG uucp "
        "$USER),然后重新登录"}},
      {"NeitherHolderNorGroupKnown",
       {3},
       both,
       false,
       "",
       {"串口 COM5 被其他程序占用,未列出", "串口 COM7 无权打开,未列出"}},
  };
  bool started = false;
  for (const LeftOutStep& step : steps) {
    SCOPED_TRACE(step.what);
    fake.refusals = step.refusals;
    fake.holder = step.holderKnown ? static_cast<int>(getpid()) : 0;
    fake.group = step.group;
    const std::string before = dlg ? host->GetText(IDC_PROMPT) : std::string();
    if (!started) {
      Start(step.available);
      started = true;
    } else {
      fake.available = step.available;
      host->DropDown(IDC_PORT);
    }
    std::string says;
    for (const char* line : step.says) says += std::string(line) + "\r\n";
    for (std::size_t at; (at = says.find("HOLDER")) != std::string::npos;)
      says.replace(at, 6, holder);
    const std::string shown = host->GetText(IDC_PROMPT);
    ASSERT_EQ(shown.substr(0, before.size()), before);
    EXPECT_EQ(shown.substr(before.size()), says);
    // Listed are only the ports that open, as ever.
    ASSERT_EQ(host->ComboCount(IDC_PORT), static_cast<int>(step.available.size()));
    EXPECT_EQ(host->ComboItemText(IDC_PORT, 0), "COM3");
  }
}

// The system's own list of present ports is what a listing tries, where it has one; each
// item shows the device's description beside the name, and the number alone is opened.
TEST_F(DialogTest, TheListTriesThePresentPortsAndShowsTheirDescriptions) {
  fake.present = std::vector<int>{3, 7, 12};
  // Descriptions come in UTF-8; the window's texts are code page 936.
  fake.descriptions = {{7, "USB-SERIAL CH340"}, {12, sys::GbToUtf8("蓝牙串口")}};
  Start({3, 5, 7, 12});
  std::vector<int> tried;
  for (const auto& c : fake.calls)
    if (c.op == "SerialOpen") tried.push_back(c.port);
  EXPECT_EQ(tried, (std::vector<int>{3, 7, 12}));  // not 5: the system does not list it
  ASSERT_EQ(host->ComboCount(IDC_PORT), 3);
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 0), "COM3");
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 1), "COM7  USB-SERIAL CH340");
  EXPECT_EQ(host->ComboItemText(IDC_PORT, 2), "COM12  蓝牙串口");
  // The listing opens and closes, and sets nothing: the modem lines stay as they are.
  for (const char* op : {"SerialControlA", "SerialControlB", "SerialSetParams"})
    EXPECT_EQ(fake.CountOf(op), 0) << op;
  host->Select(IDC_PORT, 1);
  fake.calls.clear();
  host->Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 7);
}

TEST_F(DialogTest, ClosingALostPortSkipsTheCloseCall) {
  Start({3});
  OpenPort();
  fake.probeResult = serial::kErrLost;
  EXPECT_TRUE(dlg->IsPortLost());
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(fake.CountOf("SerialClose"), 0);
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
  EXPECT_TRUE(host->IsEnabled(IDC_PORT));
  EXPECT_FALSE(dlg->IsPortLost());  // closed: no longer a lost open port
}

}  // namespace
