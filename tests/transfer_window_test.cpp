// The window's files by a protocol, on the test double in virtual time: each choice beside
// 发送文件 driving the transfer unit, 接收文件 into a folder or a named file, the prompt log,
// the bar, the receive tick stopped and started again, and a cancel by the button or Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "support.h"
#include "transfer/transfer.h"

namespace {

constexpr int kRaw = 0, kXmodem = 1, kXmodem1k = 2, kYmodem = 3;

// A folder of the running test's own.
class Folder {
 public:
  Folder() : path_(TestTempPath("_dir")) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

class TransferWindowTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    Start({3});
    OpenPort();
    // Every wait of a run moves the window's virtual clock on by its length, as the port's
    // wait would have taken it: no real time passes, and nothing is waited for.
    ASSERT_FALSE(host->realTime);
    fake.onWait = [this](int ms) { host->Sleep(static_cast<fw::UINT>(ms)); };
  }

  // A receiver that starts at once and takes every block; YMODEM's asks for the next file.
  void AnswerAsReceiver(bool ymodem) {
    fake.arrivals = {"C"};
    fake.onWrite = [this, ymodem](const std::string& w) {
      if (w.empty()) return;
      if (w[0] == xfer::kSoh || w[0] == xfer::kStx) {
        fake.arrivals.push_back("\x06");
        if (ymodem && w[1] == 0 && w[3] != 0) fake.arrivals.push_back("C");
      } else if (w == "\x04") {
        fake.arrivals.push_back("\x06");
        if (ymodem) fake.arrivals.push_back("C");
      }
    };
  }

  // The blocks of a YMODEM sender, all there before the receiver starts.
  void ArriveByYmodem(const std::string& name, const std::string& bytes) {
    const xfer::OutgoingFile f{name, bytes, 0};
    std::string zero = xfer::EncodeBlockZero(&f);
    zero.resize(128, '\0');
    fake.arrivals.push_back(xfer::BlockFrame(0, zero, true));
    unsigned char seq = 1;
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
      std::string data = bytes.substr(at, 1024);
      data.resize(1024, static_cast<char>(xfer::kSub));
      fake.arrivals.push_back(xfer::BlockFrame(seq++, data, true));
    }
    // The receiver takes an EOT once it comes again after its NAK.
    fake.arrivals.push_back("\x04");
    fake.arrivals.push_back("\x04");
    std::string end = xfer::EncodeBlockZero(nullptr);
    end.resize(128, '\0');
    fake.arrivals.push_back(xfer::BlockFrame(0, end, true));
  }

  std::string Prompt() const { return dlg->m_strPrompt; }
  bool PromptHas(const std::string& text) const { return Prompt().find(text) != std::string::npos; }
  // The receive tick was stopped before the first byte went out and started again after the
  // last.
  void ExpectTickStoppedAroundTheRun() {
    const auto at = [this](const std::string& line) {
      return std::find(trace.begin(), trace.end(), line) - trace.begin();
    };
    const auto firstWrite =
        std::find_if(trace.begin(), trace.end(),
                     [](const std::string& l) { return l.rfind("SerialWrite", 0) == 0; }) -
        trace.begin();
    const auto killed = at("KillTimer 5000");
    ASSERT_LT(killed, static_cast<long>(trace.size()));
    EXPECT_LT(killed, firstWrite);
    const auto restarted = std::find(trace.rbegin(), trace.rend(), "SetTimer 5000 10");
    ASSERT_NE(restarted, trace.rend());
    const auto lastWrite = std::find_if(trace.rbegin(), trace.rend(), [](const std::string& l) {
      return l.rfind("SerialWrite", 0) == 0;
    });
    EXPECT_LT(restarted - trace.rbegin(), lastWrite - trace.rbegin());
    EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 1u);
  }
};

struct SendRow {
  const char* name;
  int choice;
  unsigned char firstFrame;  // what the first data block starts with
  const char* logged;
};

class SendByProtocol : public TransferWindowTest, public ::testing::WithParamInterface<SendRow> {};

TEST_P(SendByProtocol, DrivesTheUnitWithTheBarTheLogAndTheTick) {
  const SendRow& row = GetParam();
  const TempFile file(".bin");
  const std::string bytes = WriteImageFile(file.path(), 1100);
  host->Select(IDC_FILE_PROTOCOL, row.choice);
  AnswerAsReceiver(row.choice == kYmodem);
  host->answers.push_back({ChoiceOf(file.path())});
  trace.clear();
  host->Click(IDC_SEND_FILE);

  // Every byte of the file went out in blocks, not as one raw write.
  const std::vector<std::string> writes = fake.Writes();
  EXPECT_TRUE(std::find(writes.begin(), writes.end(), bytes) == writes.end());
  std::string data;
  bool first = true;
  for (const std::string& w : writes) {
    if (w.size() < 133 || (w[0] != xfer::kSoh && w[0] != xfer::kStx)) continue;
    if (w[1] == 0) continue;  // YMODEM's block 0
    if (first) {
      EXPECT_EQ(static_cast<unsigned char>(w[0]), row.firstFrame);
    }
    first = false;
    data += w.substr(3, w[0] == xfer::kStx ? 1024 : 128);
  }
  EXPECT_EQ(data.substr(0, bytes.size()), bytes);
  if (row.choice == kYmodem) {
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()[1], 0);  // the batch ends with the empty block 0
  }

  EXPECT_TRUE(PromptHas(std::string("以 ") + row.logged + " 发送文件 : ")) << Prompt();
  EXPECT_TRUE(PromptHas("文件发送完成, 共 1100 字节\r\n")) << Prompt();
  // The bar went up with the blocks and is back at 0 after the success.
  const std::vector<int>& bar = host->Ctl(IDC_PROGRESS).posRequests;
  EXPECT_NE(std::find_if(bar.begin(), bar.end(), [](int p) { return p > 0 && p < 1000; }),
            bar.end());
  EXPECT_EQ(host->Ctl(IDC_PROGRESS).pos, 0);
  EXPECT_EQ(host->GetText(IDC_SEND_FILE), "发送文件");
  ExpectTickStoppedAroundTheRun();
}

INSTANTIATE_TEST_SUITE_P(Choices, SendByProtocol,
                         ::testing::Values(SendRow{"Xmodem", kXmodem, xfer::kSoh, "XMODEM"},
                                           SendRow{"Xmodem1k", kXmodem1k, xfer::kStx, "XMODEM-1K"},
                                           SendRow{"Ymodem", kYmodem, xfer::kStx, "YMODEM"}),
                         RowName());

TEST_F(TransferWindowTest, RawStaysTheDefaultAndWritesTheFileOnce) {
  EXPECT_EQ(host->ComboGetCurSel(IDC_FILE_PROTOCOL), kRaw);
  EXPECT_EQ(host->ComboItemText(IDC_FILE_PROTOCOL, kRaw), "原始");
  const TempFile file(".txt");
  const std::string bytes = WriteImageFile(file.path(), 300);
  host->answers.push_back({ChoiceOf(file.path())});
  host->Click(IDC_SEND_FILE);
  EXPECT_EQ(fake.Writes(), std::vector<std::string>{bytes});
  EXPECT_EQ(Prompt(), "");
}

struct CancelRow {
  const char* name;
  bool byEscape;
};

class CancelTransfer : public TransferWindowTest,
                       public ::testing::WithParamInterface<CancelRow> {};

// The receiver starts late: the window is kept painted through the wait, and the user stops
// the run in the middle with the button (now 取消) or Esc.
TEST_P(CancelTransfer, EndsTheRunWithCanCan) {
  const TempFile file(".bin");
  WriteImageFile(file.path(), 20000);
  host->Select(IDC_FILE_PROTOCOL, kXmodem1k);
  int blocks = 0;
  std::string buttonDuringRun;
  fake.onWrite = [&](const std::string& w) {
    if (w.empty() || w[0] != xfer::kStx) return;
    fake.arrivals.push_back("\x06");
    if (++blocks == 3) {
      buttonDuringRun = host->GetText(IDC_SEND_FILE);
      if (GetParam().byEscape)
        host->PressEscape();
      else
        host->Click(IDC_SEND_FILE);
    }
  };
  // The receiver starts after two seconds of the sender's waits on the virtual clock.
  std::uint64_t waited = 0;
  fake.onWait = [&](int ms) {
    host->Sleep(static_cast<fw::UINT>(ms));
    waited += static_cast<std::uint64_t>(ms);
    if (waited >= 2000 && blocks == 0 && fake.arrivals.empty()) fake.arrivals.push_back("C");
  };
  host->answers.push_back({ChoiceOf(file.path())});
  host->Click(IDC_SEND_FILE);

  EXPECT_EQ(buttonDuringRun, "取消");
  EXPECT_EQ(blocks, 3);
  const std::vector<std::string> writes = fake.Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().substr(0, 2), "\x18\x18");
  EXPECT_TRUE(PromptHas("传输已取消")) << Prompt();
  EXPECT_GT(host->paints, 10);  // two seconds' wait, painted every few tens of milliseconds
  EXPECT_EQ(host->GetText(IDC_SEND_FILE), "发送文件");
  EXPECT_TRUE(dlg->m_bPortOpen);  // Esc stopped the run, not the window
  EXPECT_FALSE(host->Ended());
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 1u);
  // A click after the run is a send again, not a cancel.
  fake.calls.clear();
  host->answers.push_back({std::nullopt});
  host->Click(IDC_SEND_FILE);
  EXPECT_EQ(host->modals.back().kind, fw::headless::ModalKind::FileOpen);
}

INSTANTIATE_TEST_SUITE_P(ByTheUser, CancelTransfer,
                         ::testing::Values(CancelRow{"Button", false}, CancelRow{"Escape", true}),
                         RowName());

TEST_F(TransferWindowTest, YmodemReceivesIntoTheChosenFolderAskingBeforeReplacing) {
  const Folder folder;
  const std::string bytes = ImageBytes(2500);
  WriteFile(folder / "kept.bin", "old");
  WriteFile(folder / "over.bin", "old");
  struct Case {
    const char* name;
    bool yes;
    const char* expected;
    const char* logged;
  };
  for (const Case& c : {Case{"new.bin", false, nullptr, "文件接收完成, 共 2500 字节"},
                        Case{"kept.bin", false, "old", "文件未被接收"},
                        Case{"over.bin", true, nullptr, "文件接收完成, 共 2500 字节"}}) {
    SCOPED_TRACE(c.name);
    host->Select(IDC_FILE_PROTOCOL, kYmodem);
    fake.arrivals.clear();
    ArriveByYmodem(c.name, bytes);
    host->modals.clear();
    host->answers.push_back({fw::FileChoice{folder.path(), {}}});
    const bool existed = c.expected != nullptr || c.yes;
    if (existed) {
      fw::headless::ModalAnswer answer;
      answer.yes = c.yes;
      host->answers.push_back(answer);
    }
    dlg->m_strPrompt.clear();
    host->Click(IDC_RECEIVE_FILE);
    ASSERT_FALSE(host->modals.empty());
    EXPECT_EQ(host->modals[0].kind, fw::headless::ModalKind::Folder);
    EXPECT_TRUE(host->answers.empty());
    EXPECT_EQ(host->modals.size(), existed ? 2u : 1u);
    if (existed) {
      EXPECT_EQ(host->modals[1].kind, fw::headless::ModalKind::Question);
    }
    EXPECT_EQ(ReadFile(folder / c.name), c.expected ? std::string(c.expected) : bytes);
    EXPECT_TRUE(PromptHas("以 YMODEM 接收文件到 : ")) << Prompt();
    EXPECT_TRUE(PromptHas(c.logged)) << Prompt();
    EXPECT_EQ(PromptHas("已保存文件 : "), c.expected == nullptr) << Prompt();
  }
  // Nothing but the three files: no part left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.bin", "new.bin", "over.bin"}));
}

TEST_F(TransferWindowTest, YmodemReducesAReceivedPathToItsName) {
  const Folder folder;
  host->Select(IDC_FILE_PROTOCOL, kYmodem);
  ArriveByYmodem("../escape.bin", "abc");
  host->answers.push_back({fw::FileChoice{folder.path(), {}}});
  host->Click(IDC_RECEIVE_FILE);
  EXPECT_EQ(ReadFile(folder / "escape.bin"), "abc");
  EXPECT_FALSE(
      std::filesystem::exists(JoinPath(folder.path(), "..") + PathSeparator() + "escape.bin"));
  EXPECT_TRUE(PromptHas("说明: ")) << Prompt();
}

TEST_F(TransferWindowTest, XmodemReceivesIntoANamedFileWithTheBarBusy) {
  const Folder folder;
  host->Select(IDC_FILE_PROTOCOL, kXmodem);
  std::string data = ImageBytes(128);
  fake.arrivals = {xfer::BlockFrame(1, data, true), "\x04", "\x04"};
  host->answers.push_back({fw::FileChoice{folder.path(), "x.bin"}});
  trace.clear();
  host->Click(IDC_RECEIVE_FILE);
  ASSERT_FALSE(host->modals.empty());
  EXPECT_EQ(host->modals[0].kind, fw::headless::ModalKind::FileSave);
  EXPECT_EQ(ReadFile(folder / "x.bin"), data);
  EXPECT_TRUE(PromptHas("以 XMODEM 接收文件 : ")) << Prompt();
  EXPECT_TRUE(PromptHas("文件接收完成, 共 128 字节")) << Prompt();
  EXPECT_FALSE(host->Ctl(IDC_PROGRESS).busy);
  ExpectTickStoppedAroundTheRun();

  // Over an existing file only when the user says so.
  WriteFile(folder / "x.bin", "old");
  fake.arrivals = {xfer::BlockFrame(1, data, true), "\x04", "\x04"};
  host->answers.push_back({fw::FileChoice{folder.path(), "x.bin"}});
  host->answers.push_back({});  // No
  fake.calls.clear();
  host->Click(IDC_RECEIVE_FILE);
  EXPECT_EQ(host->modals.back().kind, fw::headless::ModalKind::Question);
  EXPECT_EQ(ReadFile(folder / "x.bin"), "old");
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
}

TEST_F(TransferWindowTest, ASilentSenderEndsTheReceiveWithItsReason) {
  const Folder folder;
  host->Select(IDC_FILE_PROTOCOL, kYmodem);
  host->answers.push_back({fw::FileChoice{folder.path(), {}}});
  host->Click(IDC_RECEIVE_FILE);
  EXPECT_TRUE(PromptHas("发送方没有响应, 传输未开始")) << Prompt();
  EXPECT_EQ(host->GetText(IDC_RECEIVE_FILE), "接收文件");
  EXPECT_EQ(host->TimersRunning().count(RECEIVE_TIMER_ID), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(TransferWindowTest, TheButtonsNeedAnOpenPort) {
  host->Click(IDC_OPEN_PORT);  // closes it
  ASSERT_FALSE(dlg->m_bPortOpen);
  host->modals.clear();
  host->Select(IDC_FILE_PROTOCOL, kYmodem);
  host->Click(IDC_SEND_FILE);
  host->Click(IDC_RECEIVE_FILE);
  ASSERT_EQ(host->modals.size(), 2u);
  for (const auto& m : host->modals) EXPECT_EQ(m.text, "请先打开串口");
}

}  // namespace
