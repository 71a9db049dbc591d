// 自动重连 on the test double: which device counts as the one that went, the line it is opened
// with again, how often it is looked for, and the written behaviour with the box off.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "dialog_fixture.h"
#include "memory_store.h"
#include "serial/line_settings.h"
#include "support.h"

namespace {

// The prompt log's lines about the port start with the local time, shown here as "T ".
const std::string kClock = "T ";
const std::string kWaiting = kClock + "串口丢失, 等待重新连接\r\n";

class Reconnect : public DialogTest {
 protected:
  // The window with 自动重连 as given, open on port 3 at 9600 7E2.
  void StartOpen(bool reconnect) {
    Start({3});
    if (reconnect) host->Click(IDC_AUTO_RECONNECT);
    host->Select(IDC_BAUD, 3);
    host->Select(IDC_DATA_BITS, 2);
    host->Select(IDC_PARITY, 2);
    host->Select(IDC_STOP_BITS, 1);
    OpenPort();
    fake.arrivals = {"before"};
    host->Advance(10);
    ASSERT_EQ(dlg->m_strReceived, "before");
  }
  // The cable pulled: the device is gone, and the next receive tick finds it so.
  void Unplug() {
    fake.available.clear();
    fake.probeResult = serial::kErrLost;
    fake.devicesChanged = true;
    host->Advance(10);
  }
  // A device at `port`, which answers once it is opened.
  void PlugIn(int port) {
    fake.available = {port};
    fake.devicesChanged = true;
    fake.onOpen = [this](int p) {
      if (fake.available.count(p)) fake.probeResult = 0;
    };
  }
  int Opens() const { return fake.CountOf("SerialOpen"); }
  bool PromptIs(const std::string& expected) const {
    static const std::regex clock("(^|\n)\\d\\d:\\d\\d:\\d\\d ");
    return std::regex_replace(dlg->m_strPrompt, clock, "$1T ") == expected;
  }
};

struct ReturnRow {
  const char* name;
  std::string stableBefore, serialBefore;  // of port 3, at the open
  int backAt;                              // the number the device comes back under
  std::string stableAfter, serialAfter;    // of that number
  int opened;                              // the port reopened; 0: none
  bool oldNamesStay = false;               // the gone number is still said to be the device's
};
void PrintTo(const ReturnRow& r, std::ostream* os) {
  *os << r.name;
}

class ReturnRows : public Reconnect, public ::testing::WithParamInterface<ReturnRow> {};

TEST_P(ReturnRows, TheSameDeviceIsOpenedAgainWithItsLineAndTheSessionGoesOn) {
  const ReturnRow& row = GetParam();
  fake.stableNames[3] = row.stableBefore;
  fake.serialNumbers[3] = row.serialBefore;
  ASSERT_NO_FATAL_FAILURE(StartOpen(true));
  Unplug();
  EXPECT_TRUE(PromptIs(kWaiting)) << dlg->m_strPrompt;
  host->Advance(3000);  // nothing there: a look now and then, no open of anything else
  EXPECT_TRUE(PromptIs(kWaiting)) << dlg->m_strPrompt;
  EXPECT_EQ(fake.openPort, 0);

  if (!row.oldNamesStay) {
    fake.stableNames.clear();
    fake.serialNumbers.clear();
  }
  fake.stableNames[row.backAt] = row.stableAfter;
  fake.serialNumbers[row.backAt] = row.serialAfter;
  PlugIn(row.backAt);
  fake.calls.clear();
  host->Advance(kPortWatchPeriodMs);  // the device event
  fake.arrivals = {"after"};
  host->Advance(10);
  if (row.opened == 0) {
    EXPECT_EQ(Opens(), 0);
    EXPECT_TRUE(PromptIs(kWaiting)) << dlg->m_strPrompt;
    EXPECT_EQ(dlg->m_strReceived, "before");
    return;
  }
  const int mode = serial::ModeOf(2, 4, 24);
  EXPECT_EQ(fake.openPort, row.opened);
  EXPECT_EQ(Opens(), row.oldNamesStay ? 2 : 1);  // the gone number's open finds nothing
  ASSERT_EQ(fake.CountOf("SerialSetParams"), 1);
  for (const auto& c : fake.calls) {
    if (c.op == "SerialSetParams") {
      EXPECT_EQ(std::make_pair(c.a, c.b), std::make_pair(12, mode));
    }
  }
  const std::string name = "COM" + std::to_string(row.opened);
  EXPECT_TRUE(PromptIs(kWaiting + kClock + "已重新打开 " + name + "\r\n")) << dlg->m_strPrompt;
  // What came after the reopen is shown after what came before, and counted with it.
  EXPECT_EQ(dlg->m_strReceived, "beforeafter");
  EXPECT_EQ(dlg->m_nReceivedCount, 11u);
  EXPECT_TRUE(dlg->m_bPortOpen);
  EXPECT_EQ(host->GetText(IDC_PORT), name);
  EXPECT_EQ(host->GetText(IDC_OPEN_PORT), "关闭串口");
  // Closed and opened by hand, it is the port now in use that opens.
  host->Click(IDC_OPEN_PORT);
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(fake.openPort, row.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ReturnRows,
    ::testing::Values(
        ReturnRow{"SameName", "", "", 3, "", "", 3},
        ReturnRow{"SameStableNameElsewhere", "usb-Acme_A1-if00", "", 5, "usb-Acme_A1-if00", "", 5},
        ReturnRow{"SameSerialNumberElsewhere", "", "A1B2", 7, "", "A1B2", 7},
        ReturnRow{"ElsewhereWhileTheGoneNumberKeepsItsNames", "", "A1B2", 7, "", "A1B2", 7, true},
        ReturnRow{"AnotherAdapterUnderTheName", "usb-Acme_A1-if00", "", 3, "usb-Other_Z9-if00", "",
                  0}),
    RowName());

// Looked for at the layer's events, and without one only once a second: an adapter that
// resets its board at every open is not opened in a loop.
TEST_F(Reconnect, WithoutDeviceEventsTheDeviceIsLookedForOnceASecond) {
  ASSERT_NO_FATAL_FAILURE(StartOpen(true));
  Unplug();
  fake.calls.clear();
  host->Advance(5000);
  EXPECT_GE(Opens(), 4);
  EXPECT_LE(Opens(), 5);
}

// The written behaviour: said once, and the port stays lost until closed and opened by hand,
// also when the device is back.
TEST_F(Reconnect, OffTheLossIsSaidOnceAndNothingIsReopened) {
  ASSERT_NO_FATAL_FAILURE(StartOpen(false));
  Unplug();
  PlugIn(3);
  fake.calls.clear();
  host->Advance(3000);
  EXPECT_EQ(Opens(), 0);
  EXPECT_EQ(dlg->m_strPrompt, std::string(kPortLostNotice) + "\r\n");
  EXPECT_TRUE(dlg->IsPortLost());
}

// Switched on after the loss was told, the window waits from then on; switched off while it
// waits, the loss is told as written.
TEST_F(Reconnect, TheBoxTakesEffectAtOnceWhilePortIsLost) {
  ASSERT_NO_FATAL_FAILURE(StartOpen(false));
  Unplug();
  const std::string notice = std::string(kPortLostNotice) + "\r\n";
  host->Click(IDC_AUTO_RECONNECT);
  host->Advance(10);
  EXPECT_TRUE(PromptIs(notice + kWaiting)) << dlg->m_strPrompt;
  host->Click(IDC_AUTO_RECONNECT);
  PlugIn(3);
  fake.calls.clear();
  host->Advance(3000);
  EXPECT_EQ(Opens(), 0);
  host->Click(IDC_AUTO_RECONNECT);
  fake.devicesChanged = true;
  host->Advance(kPortWatchPeriodMs);
  EXPECT_EQ(fake.openPort, 3);
  EXPECT_TRUE(PromptIs(notice + kWaiting + kWaiting + kClock + "已重新打开 COM3\r\n"))
      << dlg->m_strPrompt;
}

// The open drops both outputs: the one the user had raised is raised again, the lamps go on.
TEST_F(Reconnect, AModemLineTheUserRaisedIsRaisedAgain) {
  ASSERT_NO_FATAL_FAILURE(StartOpen(true));
  host->Click(IDC_DTR);
  Unplug();
  PlugIn(3);
  fake.calls.clear();
  host->Advance(kPortWatchPeriodMs);
  ASSERT_EQ(fake.openPort, 3);
  std::vector<std::pair<int, int>> set;
  for (const auto& c : fake.calls) {
    if (c.op == "SerialSetModemLine") set.push_back({c.a, c.b});
  }
  EXPECT_EQ(set, (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_TRUE(host->Ctl(IDC_DTR).checked);
  EXPECT_FALSE(host->Ctl(IDC_RTS).checked);
  EXPECT_TRUE(host->Ctl(IDC_DTR).enabled);
}

// A rate refused at the reopen has opened the device once: it is told, and not tried again.
TEST_F(Reconnect, ALineRefusedAtTheReopenIsToldAndNotTriedAgain) {
  Start({3});
  host->Click(IDC_AUTO_RECONNECT);
  host->Select(IDC_BAUD, static_cast<int>(std::size(serial::kBaudRates)) + 1);  // 921600
  OpenPort();
  Unplug();
  fake.refusedRates[921600] = "adapter says no";
  PlugIn(3);
  fake.calls.clear();
  host->Advance(5000);
  EXPECT_EQ(Opens(), 1);
  EXPECT_TRUE(PromptIs(kWaiting + kClock + "重新打开 COM3 失败: adapter says no\r\n" +
                       std::string(kPortLostNotice) + "\r\n"))
      << dlg->m_strPrompt;
}

// A timed send the loss stops stays stopped, as it ends without the box.
TEST_F(Reconnect, ATimedSendStoppedByTheLossStaysStopped) {
  ASSERT_NO_FATAL_FAILURE(StartOpen(true));
  host->Type(IDC_TIMED_SEND_PERIOD, "100");
  host->Click(IDC_TIMED_SEND);
  Unplug();
  host->Advance(100);
  EXPECT_EQ(host->GetText(IDC_STATUS), "串口丢失, 定时发送已停止");
  PlugIn(3);
  host->Advance(kPortWatchPeriodMs);
  ASSERT_EQ(fake.openPort, 3);
  fake.calls.clear();
  host->Advance(500);
  EXPECT_FALSE(host->Ctl(IDC_TIMED_SEND).checked);
  EXPECT_TRUE(fake.Writes().empty());
}

TEST_F(Reconnect, TheBoxIsRememberedAndOffAtFirstStart) {
  MemoryStore store;
  for (const bool on : {false, true}) {
    fake.available = {3};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->m_pSettings = &store;
    dlg->Create();
    host = &fw::headless::HeadlessHost::Of(*dlg);
    host->Show();
    EXPECT_EQ(host->Ctl(IDC_AUTO_RECONNECT).checked, on);
    if (!on) host->Click(IDC_AUTO_RECONNECT);
    dlg->DestroyWindow();
    EXPECT_EQ(store.values.at("auto_reconnect"), "1");
  }
}

}  // namespace
