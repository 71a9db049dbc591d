/*
 * Drives a small probe dialog through the headless host, so clicks, timers, modal answers and text
 * boxes are tested without a real window. The fixture installs the headless back end, creates the
 * dialog and fetches its host; tests then act on the host or the dialog and read back what the
 * probe's handlers recorded in order. Time is virtual and moves when a test advances it, a handler
 * sleeps or a scripted modal stays open. The last two tests check pure layout arithmetic and need
 * no dialog.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dialog.h"
#include "framework/headless/headless_host.h"

namespace {

const fw::DialogTemplate& TestTemplate() {
  static const fw::DialogTemplate t{
      1,
      "Test",
      100,
      50,
      "MS Shell Dlg",
      9,
      {
          {-1, fw::ControlKind::Label, "label", 1, 1, 10, 8},
          {10, fw::ControlKind::DropDownList, "", 1, 10, 20, 40},
          {11, fw::ControlKind::PushButton, "A", 1, 20, 20, 14},
          {12, fw::ControlKind::PushButton, "B", 1, 30, 20, 14, false, true},
          {13, fw::ControlKind::MultiLineEdit, "", 1, 40, 20, 14},
      },
      {{10, {"x", "y"}}},
  };
  return t;
}

class Probe : public fw::CDialog {
 public:
  Probe() : CDialog(TestTemplate()) {}
  const fw::MessageMap& GetMessageMap() const override {
    static const fw::MessageMap map = {
        fw::OnBnClicked(11, &Probe::First),
        fw::OnBnClicked(11, &Probe::Second),  // never reached: the first entry wins
        fw::OnCbnSetFocus(10, &Probe::Focus),
        fw::OnWmTimer(&Probe::Tick),
    };
    return map;
  }
  void First() { seen.push_back("first"); }
  void Second() { seen.push_back("second"); }
  void Focus() { seen.push_back("focus"); }
  void Tick(fw::UINT_PTR id) {
    // The clock is read before the optional sleep, so each entry shows when its tick began, not
    // when the handler finished.
    seen.push_back("tick " + std::to_string(id) + " @" + std::to_string(Host().TickCount()));
    if (sleepInTick) Sleep(sleepInTick);
  }
  std::vector<std::string> seen;
  fw::UINT sleepInTick = 0;
};

class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the headless back end must be in place before Create, and the dialog must
    // be created before its host is looked up.
    fw::headless::Install();
    dlg.Create();
    host = &fw::headless::HeadlessHost::Of(dlg);
  }
  Probe dlg;
  fw::headless::HeadlessHost* host = nullptr;
};

TEST_F(FrameworkTest, MessageMapTakesTheFirstMatchingEntryAndLeavesTheRestToTheBase) {
  host->Show();
  host->Click(11);
  // "focus" comes first because Show already gave the focus to combo box 10 before the click.
  EXPECT_EQ(dlg.seen, (std::vector<std::string>{"focus", "first"}));
  // Unmapped: Cancel reaches the base, which ends the dialog; a disabled button
  // does not click.
  host->Click(12);
  EXPECT_FALSE(host->Ended());
  host->PressEscape();
  EXPECT_TRUE(host->Ended());
  EXPECT_EQ(host->Result(), fw::kIdCancel);
}

TEST_F(FrameworkTest, StartFocusesTheFirstControlThatTakesTheFocus) {
  host->Show();
  EXPECT_EQ(host->FocusedId(), 10);
  EXPECT_EQ(dlg.seen, std::vector<std::string>{"focus"});
  // Initial combo data is filled by the base initialisation, nothing selected.
  EXPECT_EQ(host->ComboCount(10), 2);
  EXPECT_EQ(host->ComboGetCurSel(10), -1);
}

TEST_F(FrameworkTest, TimersTickOnVirtualTimeAndSleepAdvancesTheClock) {
  host->SetTickBase(0xFFFFFFF0u);  // the 32-bit tick count wraps in the middle
  dlg.SetTimer(7, 10);
  host->Advance(35);
  // 0xFFFFFFF0 + 10 is 4294967290; ten more pass zero after 6 and give 4, then 14. The full 35 ms
  // end at 35 - 16 = 19, or 0x13.
  EXPECT_EQ(dlg.seen, (std::vector<std::string>{"tick 7 @4294967290", "tick 7 @4", "tick 7 @14"}));
  EXPECT_EQ(host->TickCount(), 0x13u);
  dlg.KillTimer(7);
  host->Advance(100);
  EXPECT_EQ(dlg.seen.size(), 3u);
}

TEST_F(FrameworkTest, TicksDoNotPileUpBehindABlockedHandler) {
  dlg.SetTimer(7, 10);
  dlg.sleepInTick = 100;
  // The tick at 10 ms sleeps for 100 ms, so ten periods go by inside the handler. If each were
  // queued, the next Advance would record far more than one entry.
  host->Advance(10);
  dlg.sleepInTick = 0;
  host->Advance(15);  // one tick after the blocked one, not ten
  EXPECT_EQ(dlg.seen.size(), 2u);
}

TEST_F(FrameworkTest, ScriptedModalsAnswerAndLetTimeRunWhileOpen) {
  dlg.SetTimer(7, 10);
  // The answer arrives after 30 ms of open dialog, which is three periods of the 10 ms timer,
  // hence three ticks below.
  host->answers.push_back({fw::FileChoice{"/tmp", "a.bin"}, 30, nullptr});
  fw::FileDialogSettings settings;
  settings.title = "t";
  auto choice = dlg.DoFileDialog(settings);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->name, "a.bin");
  EXPECT_EQ(dlg.seen.size(), 3u);
  EXPECT_FALSE(dlg.DoFileDialog(settings));  // nothing scripted: cancelled
}

TEST_F(FrameworkTest, GrowingTextHandsOverOnlyTheTailUnlessTheUserTyped) {
  std::string whole = "ab";
  dlg.EditShowGrowingText(13, whole);
  whole += "\r\ncd";
  dlg.EditShowGrowingText(13, whole);
  EXPECT_EQ(host->GetText(13), whole);
  // Only the tail is handed over: a changed beginning is not looked at again.
  dlg.EditShowGrowingText(13, "XY\r\ncde");
  EXPECT_EQ(host->GetText(13), "ab\r\ncde");
  host->Type(13, "typed");
  whole += "ef";
  // Typing set the modify flag, so appending a tail would build on the user's text. The whole text
  // replaces it and the flag is cleared again.
  dlg.EditShowGrowingText(13, whole);
  EXPECT_EQ(host->GetText(13), whole);
  EXPECT_FALSE(host->EditGetModify(13));
}

TEST_F(FrameworkTest, ClearingAGrowingBoxStartsItsTextOver) {
  dlg.EditShowGrowingText(13, "abcdef");
  // Clearing must also forget the 6 characters already handed over; otherwise the next call would
  // append just "6789".
  dlg.SetDlgItemText(13, "");
  EXPECT_EQ(host->GetText(13), "");
  // The new text is longer than what the box held before: all of it is shown.
  dlg.EditShowGrowingText(13, "0123456789");
  EXPECT_EQ(host->GetText(13), "0123456789");
  dlg.EditShowGrowingText(13, "0123456789ab");
  EXPECT_EQ(host->GetText(13), "0123456789ab");
}

TEST(DialogUnits, ConvertAsTheDialogManagerDoes) {
  // baseX 6, baseY 12: 4 horizontal units are 6 pixels, 8 vertical units 12 pixels.
  EXPECT_EQ(fw::DluToPixelsX(315, 6), 473);  // 472.5 rounds up
  EXPECT_EQ(fw::DluToPixelsY(334, 12), 501);
  EXPECT_EQ(fw::DluToPixelsX(0, 6), 0);
}

TEST(MinimizedIcon, IsCentredWithDivisionTowardZero) {
  struct Row {
    int clientWidth, expectedX;
  };
  // The expected values fit (client - icon + 1) / 2: 36 gives 5 / 2 = 2, 33 gives 2 / 2 = 1, and
  // 20 gives -11 / 2 = -5, where rounding down would give -6.
  for (Row r : {Row{36, 2}, Row{20, -5}, Row{32, 0}, Row{33, 1}}) {
    fw::Point p = fw::CenteredIconOrigin({0, 0, r.clientWidth, r.clientWidth}, 32, 32);
    EXPECT_EQ(p.x, r.expectedX) << r.clientWidth;
    EXPECT_EQ(p.y, r.expectedX) << r.clientWidth;
  }
}

}  // namespace
