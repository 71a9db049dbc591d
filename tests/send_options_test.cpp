// The send box's options, the texts sent lately, the saved commands and the status line, on
// the headless window with the serial double behind it: what reaches the line, over the
// backend's virtual time where the send repeats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "memory_store.h"
#include "serial/serial_library.h"
#include "system/codec.h"
#include "system/file_io.h"
#include "system/path.h"
#include "temp_path.h"

namespace {

class SendOptionsTest : public DialogTest {
 protected:
  void OpenOn(fw::SettingsStore* store = nullptr) {
    fake.available = {3};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->m_pSettings = store;
    dlg->Create();
    host = &fw::headless::HeadlessHost::Of(*dlg);
    host->Show();
    OpenPort();
  }
  void Restart(fw::SettingsStore* store) {
    dlg->DestroyWindow();
    OpenOn(store);
  }
  void SetUp() override {
    DialogTest::SetUp();
    OpenOn();
  }
  void Check(int id, bool on) {
    if (host->Ctl(id).checked != on) host->Click(id);
  }
  void ChooseLineEnd(term::LineEnd end) {
    for (int i = 0; i < host->ComboCount(IDC_LINE_END); ++i)
      if (term::kLineEnds[i].end == end) host->Select(IDC_LINE_END, i);
  }
  std::string Status() { return host->GetText(IDC_STATUS); }
  std::vector<std::string> Writes() { return fake.Writes(); }

  MemoryStore store;
};

TEST_F(SendOptionsTest, AtStartEveryOptionIsOffAndASendIsTheWrittenOne) {
  for (int id : {IDC_SEND_HEX, IDC_SEND_ON_ENTER, IDC_TIMED_SEND})
    EXPECT_FALSE(host->Ctl(id).checked) << id;
  EXPECT_EQ(host->GetText(IDC_LINE_END), "无");
  EXPECT_EQ(host->ComboCount(IDC_LINE_END), 4);
  EXPECT_EQ(host->GetText(IDC_TIMED_SEND_PERIOD), "1000");
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:0 发送:0");
  EXPECT_EQ(Status(), "");
  host->Type(IDC_SEND_TEXT_BOX, "AB\r\nCD");
  host->Click(IDC_SEND_TEXT);
  EXPECT_EQ(Writes(), std::vector<std::string>{"AB\r\nCD"});
  EXPECT_EQ(Status(), "已发送 6 字节");
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:0 发送:6");
  EXPECT_TRUE(host->modals.empty());
}

// Each line end goes after the text, the hex bytes too.
TEST_F(SendOptionsTest, EachLineEndFollowsEverySend) {
  for (const term::LineEndRow& row : term::kLineEnds) {
    for (const bool hex : {false, true}) {
      fake.calls.clear();
      ChooseLineEnd(row.end);
      Check(IDC_SEND_HEX, hex);
      host->Type(IDC_SEND_TEXT_BOX, hex ? "41 54" : "AT");
      host->Click(IDC_SEND_TEXT);
      EXPECT_EQ(Writes(), std::vector<std::string>{"AT" + std::string(row.bytes)})
          << row.name << hex;
    }
  }
}

// A text that is not hex goes nowhere, and the status line says where it stops.
TEST_F(SendOptionsTest, TextThatIsNotHexIsRefusedWithItsPlace) {
  struct Row {
    const char* typed;
    const char* said;
  };
  const Row rows[] = {
      {"01 02 GA", "未发送: 第 7 个字符不是十六进制数字"},
      {"串口 01", "未发送: 第 1 个字符不是十六进制数字"},
      {"01 2", "未发送: 第 4 个字符只有半个字节"},
  };
  Check(IDC_SEND_HEX, true);
  ChooseLineEnd(term::LineEnd::CrLf);
  for (const Row& row : rows) {
    host->Type(IDC_SEND_TEXT_BOX, row.typed);
    host->Click(IDC_SEND_TEXT);
    EXPECT_EQ(Status(), row.said) << row.typed;
    host->Click(IDC_TIMED_SEND);  // nor sent again and again
    EXPECT_FALSE(host->Ctl(IDC_TIMED_SEND).checked);
    EXPECT_EQ(Status(), row.said) << row.typed;
  }
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(host->TimersRunning().count(SEND_TIMER_ID), 0u);
  EXPECT_TRUE(host->modals.empty());
}

TEST_F(SendOptionsTest, EnterSendsTheBoxOnlyWhereTheUserAskedForIt) {
  host->Type(IDC_SEND_TEXT_BOX, "AT");
  host->PressEnter(IDC_SEND_TEXT_BOX);
  EXPECT_TRUE(Writes().empty());
  Check(IDC_SEND_ON_ENTER, true);
  host->PressEnter(IDC_SEND_TEXT_BOX);
  host->PressEnter(IDC_PROMPT);  // another box's Enter is its own
  EXPECT_EQ(Writes(), std::vector<std::string>{"AT"});
}

// Sent at once and then once a period, over the backend's virtual time, until switched off,
// closed or lost; each time the box as it stands.
TEST_F(SendOptionsTest, TimedSendRepeatsUntilSwitchedOffClosedOrLost) {
  enum class End { SwitchedOff, Closed, Lost };
  for (const End end : {End::SwitchedOff, End::Closed, End::Lost}) {
    if (!dlg->m_bPortOpen) OpenPort();
    fake.probeResult = 0;
    fake.calls.clear();
    host->Type(IDC_SEND_TEXT_BOX, "ping");
    host->Type(IDC_TIMED_SEND_PERIOD, "100");
    host->Click(IDC_TIMED_SEND);
    ASSERT_TRUE(host->Ctl(IDC_TIMED_SEND).checked);
    EXPECT_FALSE(host->IsEnabled(IDC_TIMED_SEND_PERIOD));
    EXPECT_EQ(host->TimersRunning().at(SEND_TIMER_ID), 100u);
    host->Advance(1000);
    EXPECT_EQ(Writes(), std::vector<std::string>(11, "ping"));
    host->Type(IDC_SEND_TEXT_BOX, "pong");
    host->Advance(100);
    EXPECT_EQ(Writes().back(), "pong");
    switch (end) {
      case End::SwitchedOff:
        host->Click(IDC_TIMED_SEND);
        EXPECT_EQ(Status(), "定时发送已停止");
        break;
      case End::Closed:
        host->Click(IDC_OPEN_PORT);
        break;
      case End::Lost:
        fake.probeResult = serial::kErrLost;
        host->Advance(100);
        EXPECT_EQ(Status(), "串口丢失, 定时发送已停止");
        break;
    }
    const std::size_t sent = Writes().size();
    host->Advance(5000);
    EXPECT_EQ(Writes().size(), sent);
    EXPECT_EQ(host->TimersRunning().count(SEND_TIMER_ID), 0u);
    EXPECT_FALSE(host->Ctl(IDC_TIMED_SEND).checked);
    EXPECT_TRUE(host->IsEnabled(IDC_TIMED_SEND_PERIOD));
    if (end == End::Lost) host->Click(IDC_OPEN_PORT);  // closed by the user, as told
  }
}

TEST_F(SendOptionsTest, TimedSendTakesPeriodsFromTenMillisecondsToAnHour) {
  struct Row {
    const char* period;
    bool taken;
  };
  for (const Row& row :
       {Row{"10", true}, Row{"3600000", true}, Row{"9", false}, Row{"3600001", false},
        Row{"", false}, Row{"1e3", false}, Row{"-10", false}, Row{"99999999999999999999", false}}) {
    host->Type(IDC_TIMED_SEND_PERIOD, row.period);
    host->Click(IDC_TIMED_SEND);
    EXPECT_EQ(host->Ctl(IDC_TIMED_SEND).checked, row.taken) << row.period;
    EXPECT_EQ(host->TimersRunning().count(SEND_TIMER_ID), row.taken ? 1u : 0u) << row.period;
    if (row.taken) {
      host->Click(IDC_TIMED_SEND);
    } else {
      EXPECT_EQ(Status(), "定时发送的周期应为 10 到 3600000 毫秒");
    }
  }
  // With no port open there is nothing to send to: the written box says so.
  host->Click(IDC_OPEN_PORT);
  host->Type(IDC_TIMED_SEND_PERIOD, "100");
  host->Click(IDC_TIMED_SEND);
  EXPECT_FALSE(host->Ctl(IDC_TIMED_SEND).checked);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"请先打开串口"});
}

// The counters count every byte the terminal took and wrote, zeros too, from the open.
TEST_F(SendOptionsTest, CountersCountFromTheOpenAndTheReset) {
  fake.arrivals = {std::string("ab\0c", 4), "de"};
  host->Advance(30);
  host->Type(IDC_SEND_TEXT_BOX, "xyz");
  host->Click(IDC_SEND_TEXT);
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:6 发送:3");
  host->Click(IDC_RESET_COUNTERS);
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:0 发送:0");
  host->Click(IDC_SEND_TEXT);
  host->Click(IDC_OPEN_PORT);
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:0 发送:3");  // kept to be read after the close
  OpenPort();
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:0 发送:0");
}

// A fast line does not redraw the counters at every tick: a few times a second, and the
// exact count once the burst is over.
TEST_F(SendOptionsTest, CountersAreRedrawnAFewTimesASecondAndEndExact) {
  fake.arrivals.assign(100, std::string(100, 'x'));
  std::vector<std::string> shown{host->GetText(IDC_COUNTERS)};
  for (int ms = 0; ms < 1000; ms += 10) {
    host->Advance(10);
    if (host->GetText(IDC_COUNTERS) != shown.back()) shown.push_back(host->GetText(IDC_COUNTERS));
  }
  EXPECT_LE(shown.size(), 1u + 1000 / kCountersShowMs);
  host->Advance(kCountersShowMs + 10);
  EXPECT_EQ(host->GetText(IDC_COUNTERS), "接收:10000 发送:0");
}

// The last 50 texts sent, the newest first, each once; chosen, one comes back into the box.
TEST_F(SendOptionsTest, TheTextsSentLatelyAreRecalledAndKept) {
  Restart(&store);
  for (int i = 0; i < 55; ++i) {
    host->Type(IDC_SEND_TEXT_BOX, "text " + std::to_string(i % 53) + "\r\n ");
    host->Click(IDC_SEND_TEXT);
  }
  ASSERT_EQ(host->ComboCount(IDC_SEND_HISTORY), 50);
  EXPECT_EQ(host->ComboItemText(IDC_SEND_HISTORY, 0), "text 1   ");
  EXPECT_EQ(host->ComboItemText(IDC_SEND_HISTORY, 1), "text 0   ");
  EXPECT_EQ(host->ComboItemText(IDC_SEND_HISTORY, 2), "text 52   ");
  host->Select(IDC_SEND_HISTORY, 2);
  EXPECT_EQ(host->GetText(IDC_SEND_TEXT_BOX), "text 52\r\n ");
  Restart(&store);
  ASSERT_EQ(host->ComboCount(IDC_SEND_HISTORY), 50);
  host->Select(IDC_SEND_HISTORY, 49);
  EXPECT_EQ(host->GetText(IDC_SEND_TEXT_BOX), "text 5\r\n ");
}

// The saved commands: added, changed, removed and moved in the window, each sent with its
// own hex and line end whatever the box's are, and found again at the next start.
TEST_F(SendOptionsTest, SavedCommandsAreEditedSentAndKeptAcrossARestart) {
  Restart(&store);
  constexpr int kCommands = 24;
  for (int i = 0; i < kCommands; ++i) {
    host->Type(IDC_COMMAND_NAME, "cmd " + std::to_string(i));
    const bool hex = i % 2 == 1;
    Check(IDC_SEND_HEX, hex);
    ChooseLineEnd(term::kLineEnds[i % 4].end);
    host->Type(IDC_SEND_TEXT_BOX, hex ? "01 " + std::to_string(10 + i) : "AT+" + std::to_string(i));
    host->Click(IDC_ADD_COMMAND);
  }
  ASSERT_EQ(host->ComboCount(IDC_COMMANDS), kCommands);
  EXPECT_EQ(host->ComboGetCurSel(IDC_COMMANDS), kCommands - 1);
  // A name is needed, and a command that would be refused is not kept.
  host->Type(IDC_COMMAND_NAME, "  ");
  host->Click(IDC_ADD_COMMAND);
  EXPECT_EQ(Status(), "请先填写命令名称");
  host->Type(IDC_COMMAND_NAME, "bad");
  Check(IDC_SEND_HEX, true);
  host->Type(IDC_SEND_TEXT_BOX, "zz");
  host->Click(IDC_ADD_COMMAND);
  EXPECT_EQ(Status(), "未发送: 第 1 个字符不是十六进制数字");
  EXPECT_EQ(host->ComboCount(IDC_COMMANDS), kCommands);

  // Chosen: into the box with its choices. Moved up twice, down once, changed, one removed.
  host->Select(IDC_COMMANDS, 3);
  EXPECT_EQ(host->GetText(IDC_SEND_TEXT_BOX), "01 13");
  EXPECT_TRUE(host->Ctl(IDC_SEND_HEX).checked);
  EXPECT_EQ(host->GetText(IDC_LINE_END), "CR LF");
  host->Click(IDC_COMMAND_UP);
  host->Click(IDC_COMMAND_UP);
  host->Click(IDC_COMMAND_DOWN);
  EXPECT_EQ(host->ComboGetCurSel(IDC_COMMANDS), 2);
  EXPECT_EQ(host->ComboItemText(IDC_COMMANDS, 2), "cmd 3");
  host->Select(IDC_COMMANDS, 0);
  host->Type(IDC_COMMAND_NAME, "reset");
  host->Type(IDC_SEND_TEXT_BOX, "AT+RST");
  Check(IDC_SEND_HEX, false);
  ChooseLineEnd(term::LineEnd::Lf);
  host->Click(IDC_CHANGE_COMMAND);
  host->Select(IDC_COMMANDS, 1);
  host->Click(IDC_REMOVE_COMMAND);
  EXPECT_EQ(host->ComboItemText(IDC_COMMANDS, 1), "cmd 3");

  // Sent by one click on its button, with its own choices, not the box's.
  const std::vector<SavedCommand> before = dlg->m_commands;
  Restart(&store);
  EXPECT_EQ(dlg->m_commands, before);
  ASSERT_EQ(host->ComboCount(IDC_COMMANDS), kCommands - 1);
  EXPECT_EQ(host->ComboItemText(IDC_COMMANDS, 0), "reset");
  Check(IDC_SEND_HEX, true);
  host->Type(IDC_SEND_TEXT_BOX, "not this");
  host->Click(IDC_SEND_COMMAND);
  EXPECT_EQ(Status(), "请先选择命令");
  host->Select(IDC_COMMANDS, 0);
  host->Click(IDC_SEND_COMMAND);
  host->Select(IDC_COMMANDS, 1);
  host->Click(IDC_SEND_COMMAND);
  EXPECT_EQ(Writes(), (std::vector<std::string>{"AT+RST\n", "\x01\x13\r\n"}));
}

// What the send-file and save buttons did is said in the status line alone.
TEST_F(SendOptionsTest, SendingAFileAndSavingAreSaidInTheStatusLine) {
  const std::string folder = ::testing::TempDir();
  const std::string name = "tarvo_" + TestOwnName() + ".txt";
  const std::string path = sys::JoinDialogPath(folder, name);
  {
    sys::File f;
    ASSERT_EQ(f.CreateWrite(path), 0);
    ASSERT_EQ(f.WriteAll("0123456789", 10), 0);
  }
  host->answers.push_back({fw::FileChoice{folder, name}});
  host->Click(IDC_SEND_FILE);
  EXPECT_EQ(Status(), "已发送 10 字节: " + sys::PathToText(path));
  dlg->m_strReceived = std::string(4000, 'r');
  host->answers.push_back({fw::FileChoice{folder, name}});
  host->Click(IDC_SAVE_RECEIVED);
  EXPECT_EQ(Status(), "已保存 4078 字节到 " + sys::PathToText(path));
  EXPECT_TRUE(dlg->m_strPrompt.empty());
  EXPECT_EQ(host->modals.size(), 2u);  // the two file dialogs, and no box
  std::remove(path.c_str());
}

}  // namespace
