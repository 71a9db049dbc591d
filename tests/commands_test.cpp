// The command buttons, the firmware choice and the prompt log.
#include <gtest/gtest.h>

#include "bootloader/commands.h"
#include "dialog_fixture.h"
#include "support.h"
#include "system/codec.h"

namespace {

// One row drives all three CommandButtons tests: the button to click, the bytes expected on the
// port and the line expected in the log. The two counts are written out by hand instead of being
// taken from the strings, so a changed literal or a changed encoding of the literals makes a test
// fail.
struct CommandRow {
  const char* name;
  int button;
  std::string bytes;
  std::string logLine;
  std::size_t byteCount, logCount;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages; without it the row would appear as a raw byte dump.
void PrintTo(const CommandRow& r, std::ostream* os) {
  *os << r.name;
}

// The counts are bytes, with two for each Chinese character. In JumpToIap, eight such characters
// make 16, "app", "iap" and "iap" 9, " : " 3, the escaped \r\n shown as text 4 and the real CR LF
// 2, which gives 34. As UTF-8 the same line would take 42.
const CommandRow kButtons[] = {
    {"JumpToIap", IDC_JUMP_TO_IAP, "iap\r\n", "已发送app跳转到iap指令 : iap\\r\\n\r\n", 5, 34},
    {"JumpToApp", IDC_JUMP_TO_APP, "iap_jump_app\r\n",
     "已发送iap跳转到app指令 : iap_jump_app\\r\\n\r\n", 14, 43},
    {"SetAppFlag", IDC_SET_APP_FLAG, "iap_set_flag\r\n",
     "已发送iap固化app指令 : iap_set_flag\\r\\n\r\n", 14, 41},
    {"ClearAppFlag", IDC_CLEAR_APP_FLAG, "iap_clear_flag\r\n",
     "已发送清除iap固化app指令 : iap_clear_flag\\r\\n\r\n", 16, 47},
};

TEST(CommandSet, StartDownloadHasItsLengths) {
  EXPECT_EQ(boot::kStartDownload.bytes.size(), 10u);
  EXPECT_EQ(boot::kStartDownload.logLine.size(), 35u);
}

// Joins the dialog fixture to a row parameter, so each TEST_P below runs once for every entry of
// kButtons.
class CommandButtons : public DialogTest, public ::testing::WithParamInterface<CommandRow> {};

TEST_P(CommandButtons, BytesAndLogLineHaveTheirLengths) {
  const CommandRow& row = GetParam();
  EXPECT_EQ(row.bytes.size(), row.byteCount);
  EXPECT_EQ(row.logLine.size(), row.logCount);
  // The lookup goes by the bytes sent, so this also ties each row to the program's own command
  // table. The null check has to be an ASSERT because the next line dereferences the result.
  const boot::Command* c = boot::FindCommand(row.bytes);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->logLine, row.logLine);
}

// Two clicks show that a command is neither suppressed as a repeat nor replaces its earlier line:
// the log holds the line twice, and the box shows the same text as m_strPrompt.
TEST_P(CommandButtons, WriteTheirBytesAndLogTheirLineEveryTime) {
  const CommandRow& row = GetParam();
  Start({3});
  OpenPort();
  host->Click(row.button);
  host->Click(row.button);
  EXPECT_EQ(fake.Writes(), (std::vector<std::string>{row.bytes, row.bytes}));
  EXPECT_EQ(dlg->m_strPrompt, row.logLine + row.logLine);
  EXPECT_EQ(host->GetText(IDC_PROMPT), dlg->m_strPrompt);
  EXPECT_EQ(fake.CountOf("SerialProbe"), 2);  // the port check before each write
  EXPECT_TRUE(host->modals.empty());
}

TEST_P(CommandButtons, WithThePortClosedOnlyShowTheBox) {
  Start({3});
  host->Click(GetParam().button);
  ASSERT_EQ(host->modals.size(), 1u);
  EXPECT_EQ(host->modals[0].text, "请先打开串口");
  EXPECT_EQ(host->modals[0].caption, "错误");
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(dlg->m_strPrompt, "");
}

// A command to a port that is gone would be logged as sent while nothing reached the board.
TEST_P(CommandButtons, OnALostPortShowTheLostBoxAndWriteNothing) {
  const CommandRow& row = GetParam();
  Start({3});
  OpenPort();
  // Set after OpenPort, so the dialog still takes the port for open and the failure first shows in
  // the check made by the click.
  fake.probeResult = serial::kErrLost;
  host->Click(row.button);
  ASSERT_EQ(host->modals.size(), 1u);
  EXPECT_EQ(host->modals[0].text, "串口丢失,请关闭后重新打开");
  EXPECT_EQ(host->modals[0].caption, "错误");
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(dlg->m_strPrompt, "");
}

INSTANTIATE_TEST_SUITE_P(Each, CommandButtons, ::testing::ValuesIn(kButtons), RowName());

class FirmwareChoiceTest : public DialogTest {
 protected:
  // The answer must be queued before the click, because the click itself opens the file dialog and
  // uses the answer up.
  void Choose(const std::string& folder, const std::string& name) {
    host->answers.push_back({fw::FileChoice{folder, name}});
    host->Click(IDC_CHOOSE_FIRMWARE);
  }
  // With no answer queued, the file dialog ends as cancelled.
  void Cancel() { host->Click(IDC_CHOOSE_FIRMWARE); }
};

TEST_F(FirmwareChoiceTest, TheDialogHasItsSettings) {
  Start({});
  Cancel();
  ASSERT_EQ(host->modals.size(), 1u);
  const fw::FileDialogSettings& settings = host->modals[0].settings;
  EXPECT_EQ(settings.kind, fw::FileDialogKind::Open);
  EXPECT_EQ(settings.title, "选择串口IAP文件");
  // Every format the download takes, then the raw images alone, then anything.
  using Filters = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(settings.filters, (Filters{{"固件文件 (*.bin;*.hex;*.ihex;*.s19;*.s28;*.s37;*.srec)",
                                        "*.bin;*.hex;*.ihex;*.s19;*.s28;*.s37;*.srec"},
                                       {"bin Files(*.bin)", "*.bin"},
                                       {"ALL Files(*.*)", "*.*"}}));
  EXPECT_EQ(settings.defaultExt, "bin");
  EXPECT_TRUE(settings.hideReadOnly);
}

// With no path chosen yet, the log gets no line for the current path. The 17 bytes are six Chinese
// characters at two each, "bin" and CR LF.
TEST_F(FirmwareChoiceTest, CancelBeforeAnyChoiceLogsOnlyTheCancel) {
  Start({});
  Cancel();
  EXPECT_EQ(dlg->m_strPrompt, "取消bin文件选择\r\n");
  EXPECT_EQ(std::string("取消bin文件选择\r\n").size(), 17u);
  EXPECT_EQ(host->GetText(IDC_FIRMWARE_PATH), "");
  EXPECT_FALSE(dlg->m_bFileChosen);
}

TEST_F(FirmwareChoiceTest, ConfirmCancelAndReplace) {
  Start({});
  Choose("/home/u/fw", "app.bin");
  const std::string first = JoinPath("/home/u/fw", "app.bin");
  EXPECT_TRUE(dlg->m_bFileChosen);
  EXPECT_EQ(dlg->m_strFirmwarePath, first);
  EXPECT_EQ(host->GetText(IDC_FIRMWARE_PATH), first);
  EXPECT_EQ(dlg->m_strPrompt, "选中bin文件\r\n当前文件路径为 : " + first + "\r\n");
  EXPECT_EQ(std::string("选中bin文件\r\n").size(), 13u);

  // Empties only the member, so the next comparison sees just the lines added by the step that
  // follows. The cancel must keep the earlier path and log it again.
  dlg->m_strPrompt.clear();
  Cancel();
  EXPECT_EQ(dlg->m_strPrompt, "取消bin文件选择\r\n当前文件路径为 : " + first + "\r\n");
  EXPECT_EQ(dlg->m_strFirmwarePath, first);
  EXPECT_EQ(host->GetText(IDC_FIRMWARE_PATH), first);

  dlg->m_strPrompt.clear();
  Choose("/tmp", "new.bin");
  const std::string second = JoinPath("/tmp", "new.bin");
  EXPECT_EQ(dlg->m_strFirmwarePath, second);
  EXPECT_EQ(host->GetText(IDC_FIRMWARE_PATH), second);
  EXPECT_EQ(dlg->m_strPrompt, "选中bin文件\r\n当前文件路径为 : " + second + "\r\n");
}

// The log says "bin" whatever the extension, so .hex, .srec and .img files get the same wording.
TEST_F(FirmwareChoiceTest, EveryChoiceIsLoggedWithTheSameLine) {
  Start({});
  for (const char* name : {"app.hex", "app.srec", "app.img"}) {
    dlg->m_strPrompt.clear();
    Choose("/tmp", name);
    EXPECT_EQ(dlg->m_strPrompt,
              "选中bin文件\r\n当前文件路径为 : " + JoinPath("/tmp", name) + "\r\n");
    EXPECT_EQ(dlg->m_firmwareFile, JoinPath("/tmp", name));
  }
}

// The folder and name hold %s, %n and %d, which a printf-style call would act on if the path were
// its format string; %n would even write to memory. They must come out in the log unchanged.
TEST_F(FirmwareChoiceTest, PathsAreArgumentsOfTheLogNeverItsFormat) {
  Start({});
  Choose("/tmp/100%s\\x", "%n%d.bin");
  EXPECT_EQ(dlg->m_strPrompt,
            "选中bin文件\r\n当前文件路径为 : " + JoinPath("/tmp/100%s\\x", "%n%d.bin") + "\r\n");
}

TEST_F(FirmwareChoiceTest, ANameInAnyScriptKeepsItsSystemFormForOpening) {
  Start({});
  // "Привет.bin" in UTF-8, as this system names files: shown through GB18030.
  const std::string name = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.bin";
  Choose("/tmp", name);
  EXPECT_EQ(dlg->m_firmwareFile, JoinPath("/tmp", name));
  EXPECT_EQ(dlg->m_strFirmwarePath, sys::PathToText(JoinPath("/tmp", name)));
  // Guards the test itself: an ASCII name has the same bytes in both forms, so a mix-up of the two
  // members would go unnoticed. The Cyrillic letters make them differ.
  EXPECT_NE(dlg->m_strFirmwarePath, dlg->m_firmwareFile);
}

TEST_F(DialogTest, PromptClearThenTheNextLineShowsAlone) {
  Start({3});
  OpenPort();
  host->Click(IDC_JUMP_TO_IAP);
  host->Click(IDC_CLEAR_PROMPT);
  EXPECT_EQ(dlg->m_strPrompt, "");
  EXPECT_EQ(host->GetText(IDC_PROMPT), "");
  host->Click(IDC_JUMP_TO_APP);
  EXPECT_EQ(host->GetText(IDC_PROMPT), kButtons[1].logLine);
  // On an empty log the button changes nothing else.
  host->Click(IDC_CLEAR_PROMPT);
  // The second click meets a log that is already empty.
  host->Click(IDC_CLEAR_PROMPT);
  EXPECT_EQ(host->GetText(IDC_PROMPT), "");
  EXPECT_TRUE(dlg->m_bPortOpen);
}

// m_strPrompt is the source and the box only a copy, rewritten in full at each update, so typed
// text lasts until the next command is logged.
TEST_F(DialogTest, TextTypedIntoThePromptBoxIsReplacedAtTheNextUpdate) {
  Start({3});
  OpenPort();
  host->Click(IDC_JUMP_TO_IAP);
  host->Type(IDC_PROMPT, "my notes");
  EXPECT_EQ(dlg->m_strPrompt, kButtons[0].logLine);  // never read back
  host->Click(IDC_JUMP_TO_APP);
  EXPECT_EQ(host->GetText(IDC_PROMPT), kButtons[0].logLine + kButtons[1].logLine);
}

TEST_F(DialogTest, ThePromptScrollsToItsEnd) {
  Start({3});
  OpenPort();
  for (int i = 0; i < 30; ++i) host->Click(IDC_JUMP_TO_IAP);
  // 30 lines and the empty one after the last CR LF: the last is in view.
  EXPECT_EQ(host->Ctl(IDC_PROMPT).firstVisibleLine, 30);
}

}  // namespace
