#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/tarvo_app.h"
#include "dialog_fixture.h"
#include "framework/skin.h"
#include "framework/winapp.h"
#include "serial/line_settings.h"
#include "support.h"

namespace {

using fw::headless::HeadlessHost;

TEST_F(DialogTest, FreshStartShowsTheDefaults) {
  Start({});
  EXPECT_EQ(host->GetText(IDC_BAUD), "115200");
  EXPECT_EQ(host->GetText(IDC_STOP_BITS), "1");
  EXPECT_EQ(host->GetText(IDC_DATA_BITS), "8");
  EXPECT_EQ(host->GetText(IDC_PARITY), "无");
  auto& bar = host->Ctl(IDC_PROGRESS);
  EXPECT_EQ(bar.lower, 0);
  EXPECT_EQ(bar.upper, 1000);
  EXPECT_EQ(bar.step, 1);
  EXPECT_EQ(bar.pos, 0);
  for (int id : {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_FIRMWARE_PATH, IDC_PROMPT})
    EXPECT_EQ(host->GetText(id), "") << id;
  EXPECT_FALSE(host->IsEnabled(IDC_OPEN_PORT));  // the listing found no port
  EXPECT_FALSE(dlg->m_bPortOpen);
  EXPECT_EQ(dlg->m_nPort, 0);
  // The port list's watch for devices that come and go; the receive tick waits for a port.
  EXPECT_EQ(host->TimersRunning(), (std::map<fw::UINT_PTR, fw::UINT>{{5001, 250}}));
  EXPECT_EQ(host->FocusedId(), IDC_PORT);
  // The two icons both go to the window as its large icon, 128 first.
  ASSERT_EQ(host->iconsSet.size(), 2u);
  EXPECT_EQ(host->iconsSet[0].first->resourceId, 128);
  EXPECT_EQ(host->iconsSet[1].first->resourceId, 130);
}

TEST_F(DialogTest, FreshStartWithAPortEnablesTheOpenButton) {
  Start({3});
  EXPECT_TRUE(host->IsEnabled(IDC_OPEN_PORT));
  EXPECT_EQ(host->ComboCount(IDC_PORT), 1);
  EXPECT_EQ(host->ComboGetCurSel(IDC_PORT), -1);
}

// The window's setting lists and the code table agree: every entry, picked and opened, is
// set up with the value its text names, and the lists keep the order users know. The rates
// past the codes follow the coded ones and go to the line as rates; the entries past the
// written ones go to the line with their own codes.
TEST_F(DialogTest, EverySettingListEntryOpensWithTheValueItShows) {
  constexpr int kFiveDataBits = 0, kEightDataBits = 3;
  struct List {
    int id;
    std::vector<std::string> texts;
    int dataBits;  // the data bits chosen while the list is walked
  };
  const List lists[] = {
      {IDC_BAUD,
       {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400", "460800",
        "921600", "1000000", "1500000", "2000000"},
       kEightDataBits},
      {IDC_DATA_BITS, {"5", "6", "7", "8"}, -1},
      // 1.5 is offered with 5 data bits only.
      {IDC_STOP_BITS, {"1", "2", "1.5"}, kFiveDataBits},
      {IDC_PARITY, {"无", "奇校验", "偶校验", "标记校验", "空格校验"}, kEightDataBits},
      {IDC_FLOW, {"无", "RTS/CTS", "XON/XOFF"}, kEightDataBits},
  };
  const std::map<std::string, char> parityOfText = {
      {"无", 'N'}, {"奇校验", 'O'}, {"偶校验", 'E'}, {"标记校验", 'M'}, {"空格校验", 'S'}};
  const std::map<std::string, int> stopBitsOfText = {
      {"1", 1}, {"2", 2}, {"1.5", serial::kOneAndHalfStopBits}};
  const std::map<std::string, serial::Flow> flowOfText = {{"无", serial::Flow::None},
                                                          {"RTS/CTS", serial::Flow::RtsCts},
                                                          {"XON/XOFF", serial::Flow::XonXoff}};
  Start({3});
  for (const List& list : lists) {
    if (list.dataBits >= 0) host->Select(IDC_DATA_BITS, list.dataBits);
    ASSERT_EQ(host->ComboCount(list.id), static_cast<int>(list.texts.size())) << list.id;
    for (int i = 0; i < host->ComboCount(list.id); ++i) {
      const std::string text = host->ComboItemText(list.id, i);
      EXPECT_EQ(text, list.texts[static_cast<std::size_t>(i)]);
      host->Select(list.id, i);
      host->Select(IDC_PORT, 0);
      fake.calls.clear();
      host->Click(IDC_OPEN_PORT);
      ASSERT_TRUE(dlg->m_bPortOpen) << text;
      const auto set = std::find_if(fake.calls.begin(), fake.calls.end(), [](const auto& c) {
        return c.op == "SerialSetParams" || c.op == "SerialSetRate";
      });
      ASSERT_NE(set, fake.calls.end());
      const auto settings = set->op == "SerialSetRate" ? serial::DecodeMode(set->a, set->b)
                                                       : serial::DecodeSettings(set->a, set->b);
      ASSERT_TRUE(settings) << text;
      switch (list.id) {
        case IDC_BAUD:
          EXPECT_EQ(std::to_string(settings->baud), text);
          break;
        case IDC_DATA_BITS:
          EXPECT_EQ(std::to_string(settings->dataBits), text);
          break;
        case IDC_STOP_BITS:
          EXPECT_EQ(settings->stopBits, stopBitsOfText.at(text));
          break;
        case IDC_FLOW:
          EXPECT_EQ(settings->flow, flowOfText.at(text));
          break;
        default:
          EXPECT_EQ(settings->parity, parityOfText.at(text));
      }
      host->Click(IDC_OPEN_PORT);  // closed again for the next entry
    }
    host->Select(list.id, list.id == IDC_BAUD ? serial::kDefaultBaudIndex : 0);
  }
}

// 1.5 stop bits exist at 5 data bits only: the stop-bit list offers them, after the written
// entries, while 5 is chosen, and a choice of them falls back to the default when the data
// bits change; the written entries stay chosen through any change.
TEST_F(DialogTest, TheStopBitListOffersOneAndAHalfWithFiveDataBitsOnly) {
  struct Step {
    int dataBits, stopBits;  // indexes chosen, in this order; -1 leaves the list as it is
    std::vector<std::string> offered;
    std::string shown;
  };
  const Step steps[] = {
      {-1, -1, {"1", "2"}, "1"}, {0, -1, {"1", "2", "1.5"}, "1"}, {-1, 2, {"1", "2", "1.5"}, "1.5"},
      {1, -1, {"1", "2"}, "1"},  {0, 1, {"1", "2", "1.5"}, "2"},  {3, -1, {"1", "2"}, "2"},
  };
  Start({3});
  for (const Step& step : steps) {
    if (step.dataBits >= 0) host->Select(IDC_DATA_BITS, step.dataBits);
    if (step.stopBits >= 0) host->Select(IDC_STOP_BITS, step.stopBits);
    std::vector<std::string> offered;
    for (int i = 0; i < host->ComboCount(IDC_STOP_BITS); ++i)
      offered.push_back(host->ComboItemText(IDC_STOP_BITS, i));
    EXPECT_EQ(offered, step.offered) << step.dataBits << ' ' << step.stopBits;
    EXPECT_EQ(host->GetText(IDC_STOP_BITS), step.shown) << step.dataBits << ' ' << step.stopBits;
  }
  // What is shown is what opens.
  host->Select(IDC_DATA_BITS, 0);
  host->Select(IDC_STOP_BITS, 2);
  host->Select(IDC_PORT, 0);
  fake.calls.clear();
  host->Click(IDC_OPEN_PORT);
  ASSERT_TRUE(dlg->m_bPortOpen);
  EXPECT_EQ(fake.calls.at(3).op, "SerialSetRate");
  EXPECT_EQ(fake.calls.at(3).b, *serial::EncodeMode({115200, 5, serial::kOneAndHalfStopBits, 'N'}));
}

TEST_F(DialogTest, MessageMapHoldsTheHandlersInTableOrder) {
  Start({});
  using std::make_tuple;
  const std::vector<std::tuple<fw::UINT, fw::UINT, int>> expected = {
      make_tuple(fw::kWmPaint, 0u, 0),
      make_tuple(fw::kWmQueryDragIcon, 0u, 0),
      make_tuple(fw::kWmCommand, fw::kCbnSetFocus, IDC_PORT),
      make_tuple(fw::kWmCommand, fw::kCbnDropDown, IDC_PORT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_OPEN_PORT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CLEAR_RECEIVED),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SAVE_RECEIVED),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SEND_TEXT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CLEAR_SEND_TEXT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SEND_FILE),
      make_tuple(fw::kWmTimer, 0u, 0),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CHOOSE_FIRMWARE),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_JUMP_TO_IAP),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_START_DOWNLOAD),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_JUMP_TO_APP),
      make_tuple(fw::kWmDestroy, 0u, 0),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CLEAR_PROMPT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SET_APP_FLAG),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CLEAR_APP_FLAG),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDM_ACK_PACE),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_HEX_VIEW),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_TIME_STAMPS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_COLOURS),
      make_tuple(fw::kWmCommand, fw::kCbnSelChange, IDC_ENCODING),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SAVE_SHOWN),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_AUTO_LOG),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_AUTO_LOG_STAMPS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CHOOSE_AUTO_LOG),
      // Beyond the written table: the send box's options, its history and commands, the
      // status line.
      make_tuple(fw::kWmCommand, fw::kEnReturn, IDC_SEND_TEXT_BOX),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_TIMED_SEND),
      make_tuple(fw::kWmCommand, fw::kCbnSelChange, IDC_SEND_HISTORY),
      make_tuple(fw::kWmCommand, fw::kCbnSelChange, IDC_COMMANDS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SEND_COMMAND),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_ADD_COMMAND),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_CHANGE_COMMAND),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_REMOVE_COMMAND),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_COMMAND_UP),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_COMMAND_DOWN),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_RESET_COUNTERS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_DTR),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_RTS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_SEND_BREAK),
      make_tuple(fw::kWmCommand, fw::kCbnSelChange, IDC_DATA_BITS),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDC_RECEIVE_FILE),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDM_ADD_NET_PORT),
      make_tuple(fw::kWmCommand, fw::kBnClicked, IDM_REMOVE_NET_PORT),
  };
  std::vector<std::tuple<fw::UINT, fw::UINT, int>> actual;
  for (const auto& e : dlg->GetMessageMap())
    actual.emplace_back(e.message, e.message == fw::kWmCommand ? e.code : 0u,
                        e.message == fw::kWmCommand ? e.id : 0);
  EXPECT_EQ(actual, expected);
}

// The pace's item in the window menu: off at every start, unless the program was started
// with it on; choosing it switches the pace and its check.
TEST_F(DialogTest, TheWindowMenuItemSwitchesThePace) {
  Start({});
  ASSERT_EQ(host->menu.size(), 1u);
  EXPECT_EQ(host->menu.at(IDM_ACK_PACE).text, kAckPaceMenuText);
  EXPECT_FALSE(host->menu.at(IDM_ACK_PACE).checked);
  EXPECT_FALSE(dlg->m_bAckPace);
  host->ChooseMenuItem(IDM_ACK_PACE);
  EXPECT_TRUE(dlg->m_bAckPace);
  EXPECT_TRUE(host->menu.at(IDM_ACK_PACE).checked);
  host->ChooseMenuItem(IDM_ACK_PACE);
  EXPECT_FALSE(dlg->m_bAckPace);
  EXPECT_FALSE(host->menu.at(IDM_ACK_PACE).checked);

  dlg->DestroyWindow();
  dlg = std::make_unique<CTarvoDlg>(fake);
  dlg->m_bAckPace = true;  // as the start option leaves it
  dlg->Create();
  host = &fw::headless::HeadlessHost::Of(*dlg);
  host->Show();
  EXPECT_TRUE(host->menu.at(IDM_ACK_PACE).checked);
}

TEST_F(DialogTest, MessagesReachTheirHandlers) {
  Start({});
  // A click reaches the clear-prompt handler.
  // Moved in whole: copying a short literal into the string here trips a false -Wrestrict
  // of GCC 12 at -O3.
  dlg->m_strPrompt = std::string("x");
  host->Click(IDC_CLEAR_PROMPT);
  EXPECT_EQ(dlg->m_strPrompt, "");
  // The drag icon query answers icon 128.
  auto icon = reinterpret_cast<fw::HICON>(dlg->Dispatch({fw::kWmQueryDragIcon}));
  EXPECT_EQ(icon, dlg->m_hIcon);
  // An unmapped command goes to the base dialog: Cancel ends it.
  host->PressEscape();
  EXPECT_TRUE(host->Ended());
}

TEST_F(DialogTest, MinimizedPaintDrawsTheIconRoundedTowardZero) {
  Start({});
  host->iconic = true;
  for (auto [width, x] : {std::pair{36, 2}, std::pair{20, -5}}) {
    host->client = {0, 0, width, width};
    host->drawnIcons.clear();
    dlg->Dispatch({fw::kWmPaint});
    ASSERT_EQ(host->drawnIcons.size(), 1u);
    EXPECT_EQ(host->drawnIcons[0].x, x);
    EXPECT_EQ(host->drawnIcons[0].y, x);
    EXPECT_EQ(host->drawnIcons[0].icon, dlg->m_hIcon);
  }
  host->iconic = false;
  host->drawnIcons.clear();
  dlg->Dispatch({fw::kWmPaint});
  EXPECT_TRUE(host->drawnIcons.empty());
}

struct DestroyRow {
  const char* name;
  bool open;
  int probe;
  std::vector<std::string> expected;
};

void PrintTo(const DestroyRow& row, std::ostream* os) {
  *os << row.name;
}

class DestroyTest : public DialogTest, public ::testing::WithParamInterface<DestroyRow> {};

TEST_P(DestroyTest, ClosesThePortOnlyWhenOpenAndPresent) {
  const DestroyRow& row = GetParam();
  Start({3});
  if (row.open) OpenPort();
  fake.probeResult = row.probe;
  fake.calls.clear();
  trace.clear();
  fw::SetSkinObserver([this](std::string_view call) { trace.emplace_back(call); });
  dlg->DestroyWindow();
  fw::SetSkinObserver(nullptr);
  EXPECT_EQ(trace, row.expected);
  EXPECT_TRUE(fw::QuitPosted());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DestroyTest,
    ::testing::Values(
        DestroyRow{"OpenAndPresent", true, 0, {"SkinDetach", "SerialProbe 3", "SerialClose 3"}},
        DestroyRow{"OpenAndLost", true, -5, {"SkinDetach", "SerialProbe 3"}},
        DestroyRow{"NotOpen", false, 0, {"SkinDetach"}}),
    RowName());

TEST(Application, InitInstanceRunsTheDialogAndReturnsFalse) {
  fw::headless::Install();
  serial::FakeSerial unused;  // the system layer is used by the application's dialog
  std::vector<std::string> seen;
  fw::SetSkinObserver([&](std::string_view call) { seen.emplace_back(call); });
  fw::headless::HeadlessHost::SetSessionScript([&](fw::headless::HeadlessHost& h) {
    seen.push_back("running");
    EXPECT_EQ(theApp.m_pMainWnd != nullptr, true);
    h.PressEscape();
  });
  // The user's own stored settings are neither read nor written by a test.
  theApp.m_noSettings = true;
  EXPECT_FALSE(theApp.InitInstance());
  theApp.m_noSettings = false;
  fw::headless::HeadlessHost::SetSessionScript(nullptr);
  fw::SetSkinObserver(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"SkinAttach MSN.she", "running", "SkinDetach"}));
  EXPECT_EQ(theApp.RegistryKey(), "应用程序向导生成的本地应用程序");
  EXPECT_EQ(theApp.m_pMainWnd, nullptr);
}

}  // namespace

// The receive tick runs only while a port is open: a window left without one arms no timer
// for it and touches no port however long it waits; the open starts it at the written 10 ms,
// the close stops it.
TEST_F(DialogTest, TheReceiveTickRunsOnlyWhileAPortIsOpen) {
  Start({3});
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 0u);
  fake.calls.clear();
  host->Advance(60'000);
  EXPECT_EQ(fake.CountOf("SerialProbe"), 0);
  EXPECT_EQ(fake.CountOf("SerialRead"), 0);
  OpenPort();
  EXPECT_EQ(host->TimersRunning().at(RECEIVE_TIMER_ID), kReceiveTimerPeriodMs);
  host->Advance(100);
  EXPECT_EQ(fake.CountOf("SerialProbe"), 10);
  host->Click(IDC_OPEN_PORT);  // closes it
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 0u);
  fake.calls.clear();
  host->Advance(60'000);
  EXPECT_EQ(fake.CountOf("SerialProbe"), 0);
  EXPECT_EQ(fake.CountOf("SerialRead"), 0);
}

// Esc ends the window only while no port is open; the close box ends it either way.
TEST_F(DialogTest, EscapeIsIgnoredWhileAPortIsOpen) {
  Start({3});
  OpenPort();
  host->PressEscape();
  EXPECT_FALSE(host->Ended());
  host->Click(IDC_OPEN_PORT);
  host->PressEscape();
  EXPECT_TRUE(host->Ended());
}

TEST_F(DialogTest, TheCloseBoxEndsTheWindowWithAPortOpen) {
  Start({3});
  OpenPort();
  host->Close();
  EXPECT_TRUE(host->Ended());
}
