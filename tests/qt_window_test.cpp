#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/tarvo_app.h"
#include "app/tarvo_dlg.h"
#include "board/board_port.h"
#include "board/pty.h"
#include "board/virtual_board.h"
#include "bootloader/download.h"
#include "framework/qt/byte_text_view.h"
#include "framework/qt/qt_host.h"
#include "framework/settings.h"
#include "line_rate.h"
#include "qt_window_fixture.h"
#include "resources/resource.h"
#include "resources/resources.h"
#include "scripted_bootloader.h"
#include "serial/fake_serial.h"
#include "serial/net/net_serial.h"
#include "serial/posix/frame_check.h"
#include "support.h"
#include "system/codec.h"
#include "terminal/send_text.h"
#include "zero_streams.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs the window's events for a few display frames.
void Settle() {
  int rounds = 0;
  SettleUntil([&] { return ++rounds > 20; });
}

// The receive box's scroll bar spans its lines.
bool BarSpans(QScrollBar* bar, std::size_t lines) {
  return static_cast<std::size_t>(bar->maximum() + bar->pageStep()) == lines;
}

// What the system lacks for a test of the toolkit's own texts, with the package that brings
// it; empty when nothing is. Looked for apart from the window's own loading, so that a window
// that fails to use what is there still fails.
std::string MissingTranslations() {
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  QTranslator probe;
  if (probe.load(QStringLiteral("qtbase_zh_CN"), folder)) return {};
  return "the toolkit's Chinese translation (qtbase_zh_CN.qm in " + folder.toStdString() +
         ") is missing: install qt6-translations-l10n";
}

TEST_F(QtWindowTest, WindowFollowsTheTemplate) {
  EXPECT_EQ(window->windowTitle(), "Tarvo");
  const auto& tmpl = res::MainDialogTemplate();
  QFontMetrics fm(window->font());
  const int baseX =
      (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  const int baseY = fm.height();
  EXPECT_EQ(window->size(),
            QSize(fw::DluToPixelsX(tmpl.width, baseX), fw::DluToPixelsY(tmpl.height, baseY)));
  // The written size is the smallest; the user may make it larger.
  EXPECT_EQ(window->minimumSize(), window->size());
  EXPECT_GT(window->maximumSize().width(), window->width());
  EXPECT_GT(window->maximumSize().height(), window->height());
  for (const auto& c : tmpl.controls) {
    if (c.id < 0 || c.kind == fw::ControlKind::DropDownList) continue;
    QWidget* w = Control<QWidget>(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    EXPECT_EQ(w->geometry(), QRect(fw::DluToPixelsX(c.x, baseX), fw::DluToPixelsY(c.y, baseY),
                                   fw::DluToPixelsX(c.w, baseX), fw::DluToPixelsY(c.h, baseY)))
        << c.id;
  }
  EXPECT_EQ(Control<QWidget>(IDC_PORT)->x(), fw::DluToPixelsX(59, baseX));
}

TEST_F(QtWindowTest, TabOrderIsTemplateOrderAndSkipsDisabledControls) {
  std::vector<int> expected;
  for (const auto& c : res::MainDialogTemplate().controls)
    if (c.id >= 0 && c.kind != fw::ControlKind::ProgressBar && c.kind != fw::ControlKind::Label &&
        c.kind != fw::ControlKind::Lamp && (!c.disabled || c.id == IDC_OPEN_PORT))
      expected.push_back(c.id);
  // The line's controls wait for an open port. Port 3 was listed at start, so the open button
  // is enabled and in the chain too.
  ASSERT_TRUE(Control<QPushButton>(IDC_OPEN_PORT)->isEnabled());
  std::vector<int> actual;
  QWidget* w = Control<QWidget>(IDC_PORT);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    actual.push_back(w->objectName().toInt());
    w = w->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus || !w->isEnabled() || w->objectName().isEmpty())
      w = w->nextInFocusChain();
  }
  EXPECT_EQ(actual, expected);
}

TEST_F(QtWindowTest, CombosHoldTheirItemsAndDefaults) {
  auto* baud = Control<QComboBox>(IDC_BAUD);
  EXPECT_EQ(baud->count(), 14);
  EXPECT_EQ(baud->currentText(), "115200");
  EXPECT_EQ(Control<QComboBox>(IDC_STOP_BITS)->currentText(), "1");
  EXPECT_EQ(Control<QComboBox>(IDC_DATA_BITS)->currentText(), "8");
  EXPECT_EQ(Control<QComboBox>(IDC_PARITY)->currentText(), QString::fromUtf8("\xE6\x97\xA0"));
  EXPECT_EQ(Control<QComboBox>(IDC_PARITY)->count(), 5);
  // 1.5 stop bits are offered with 5 data bits only.
  EXPECT_EQ(Control<QComboBox>(IDC_STOP_BITS)->count(), 2);
  // The start-up focus listed the ports.
  EXPECT_EQ(Control<QComboBox>(IDC_PORT)->count(), 1);
  EXPECT_EQ(Control<QComboBox>(IDC_PORT)->currentIndex(), -1);
  EXPECT_TRUE(Control<QPushButton>(IDC_OPEN_PORT)->isEnabled());
  auto* bar = Control<QProgressBar>(IDC_PROGRESS);
  EXPECT_EQ(bar->maximum(), 1000);
  EXPECT_EQ(bar->value(), 0);
}

// A window on the system's serial layer with a pseudo-terminal listed, shown as a user has it.
struct PtyWindow {
  PtyWindow() {
    serial::AddUserPort(pty.slavePath());
    dlg.Create();
    dlg.Host().Show();
    fw::qt::ProcessEvents();
    window = VisibleDialog();
  }
  template <class T = QComboBox>
  T* Control(int id) const {
    return window->findChild<T*>(QString::number(id));
  }
  // Chooses the pseudo-terminal and presses the open button.
  void Open() {
    auto* ports = Control(IDC_PORT);
    ports->setCurrentIndex(ports->findText(QString::fromStdString(pty.slavePath())));
    Control<QPushButton>(IDC_OPEN_PORT)->click();
  }

  bool qt = (EnsureQt(), true);  // before the window is made
  board::Pty pty;
  CTarvoDlg dlg{serial::SystemLibrary()};
  QDialog* window = nullptr;
};

// The rates past the codes follow the coded ones in the list, and one chosen there is what
// the system then reports for the port.
TEST(QtWindowRates, TheListOffersTheFastRatesLastAndOpensAt921600) {
  PtyWindow w;
  ASSERT_NE(w.window, nullptr);
  auto* baud = w.Control(IDC_BAUD);
  QStringList items;
  for (int i = 0; i < baud->count(); ++i) items << baud->itemText(i);
  EXPECT_EQ(items, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                "230400", "460800", "921600", "1000000", "1500000", "2000000"}));
  EXPECT_EQ(baud->currentText(), "115200");

  baud->setCurrentIndex(baud->findText("921600"));
  w.Open();
  ASSERT_TRUE(w.dlg.m_bPortOpen);
  const ReportedRate rate = RateOf(w.pty.master());
  EXPECT_EQ(rate.in, 921600u);
  EXPECT_EQ(rate.out, 921600u);
  w.dlg.DestroyWindow();
}

TEST_F(QtWindowTest, AButtonClickReachesItsHandler) {
  Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX)->setPlainText("hello");
  Control<QPushButton>(IDC_CLEAR_SEND_TEXT)->click();
  EXPECT_EQ(Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX)->toPlainText(), "");
}

}  // namespace

namespace {

// After start the list is built when it opens, not when it gains the focus, and keeps the
// choice while that port is there.
TEST_F(QtWindowTest, ThePortListIsBuiltWhenItOpensAndKeepsTheChoice) {
  EXPECT_EQ(fake.CountOf("SerialOpen"), 255);
  auto* port = Control<QComboBox>(IDC_PORT);
  port->setCurrentIndex(0);
  Control<QWidget>(IDC_BAUD)->setFocus(Qt::TabFocusReason);
  fw::qt::ProcessEvents();
  port->setFocus(Qt::BacktabFocusReason);
  fw::qt::ProcessEvents();
  EXPECT_EQ(fake.CountOf("SerialOpen"), 255);
  EXPECT_EQ(port->currentIndex(), 0);
  port->showPopup();
  fw::qt::ProcessEvents();
  EXPECT_EQ(fake.CountOf("SerialOpen"), 2 * 255);
  EXPECT_EQ(port->currentIndex(), 0);
  port->hidePopup();
}

}  // namespace

namespace {

TEST_F(QtWindowTest, AfterAnAppendTheEndOfALongLogIsInView) {
  auto* box = Control<QPlainTextEdit>(IDC_PROMPT);
  for (int i = 0; i < 60; ++i) {
    dlg->m_strPrompt += "line " + std::to_string(i) + "\r\n";
    dlg->ShowPrompt();
  }
  fw::qt::ProcessEvents();
  QScrollBar* bar = box->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(dlg->GetDlgItemText(IDC_PROMPT), dlg->m_strPrompt);
  // What the user typed is replaced by the whole log at the next update.
  box->appendPlainText("typed");
  dlg->m_strPrompt += "last\r\n";
  dlg->ShowPrompt();
  EXPECT_EQ(dlg->GetDlgItemText(IDC_PROMPT), dlg->m_strPrompt);
  // A line in Chinese shows as such.
  dlg->m_strPrompt += "选中bin文件\r\n";
  dlg->ShowPrompt();
  EXPECT_TRUE(
      box->toPlainText().endsWith(QString::fromUtf8("\xE9\x80\x89\xE4\xB8\xAD"
                                                    "bin"
                                                    "\xE6\x96\x87\xE4\xBB\xB6\n")));
}

}  // namespace

namespace {

TEST_F(QtWindowTest, SettingTheTextOfAGrowingBoxStartsItOver) {
  auto* box = Control<QPlainTextEdit>(IDC_PROMPT);
  dlg->EditShowGrowingText(IDC_PROMPT, "ab\r");
  EXPECT_EQ(box->toPlainText(), "ab");  // the CR waits to learn whether an LF follows
  // Only the tail is handed over: a changed beginning is not looked at again.
  dlg->EditShowGrowingText(IDC_PROMPT, "XY\r\ncd");
  EXPECT_EQ(box->toPlainText(), "ab\ncd");
  // A character split at the end waits for its second byte; clearing drops it, along
  // with the count of bytes shown.
  dlg->EditShowGrowingText(IDC_PROMPT, "XY\r\ncd\xB4");
  dlg->SetDlgItemText(IDC_PROMPT, "");
  dlg->EditShowGrowingText(IDC_PROMPT, "0123456789\r");
  dlg->EditShowGrowingText(IDC_PROMPT, "0123456789\r\n\xB4\xAE");
  EXPECT_EQ(box->toPlainText(), QString::fromUtf8("0123456789\n\xE4\xB8\xB2"));
  EXPECT_EQ(box->blockCount(), 2);
}

}  // namespace

namespace {

// The real window on the system's serial layer beside a virtual board, with an image file
// chosen as the file dialog would leave it.
class QtWindowOnABoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQt(); }
  void SetUp() override {
    serial::AddUserPort(board->path());
    dlg.Create();
    dlg.Host().Show();
    fw::qt::ProcessEvents();
    window = VisibleDialog();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { dlg.DestroyWindow(); }

  template <class W = QWidget>
  W* Control(int id) {
    return window->findChild<W*>(QString::number(id));
  }
  // Opens the board's port through the port list and the open button, as a user does.
  void OpenPort() {
    auto* ports = Control<QComboBox>(IDC_PORT);
    const int index = ports->findText(QString::fromStdString(board->path()));
    ASSERT_GE(index, 0);
    ports->setCurrentIndex(index);
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_TRUE(dlg.m_bPortOpen);
  }
  void ChooseImage(const std::string& image) {
    WriteFile(file.path(), image);
    dlg.m_bFileChosen = true;
    dlg.m_firmwareFile = file.path();
  }

  std::unique_ptr<board::VirtualBoard> board = QuietBoard();
  TempFile file{".bin"};
  CTarvoDlg dlg{serial::SystemLibrary()};
  QDialog* window = nullptr;
};

TEST_F(QtWindowOnABoard, ADownloadDrivenThroughTheButtonsReachesTheBoard) {
  const std::string image(700, 'x');
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  ChooseImage(image);
  Control<QPushButton>(IDC_START_DOWNLOAD)->click();

  EXPECT_EQ(board->lastImage(), image);
  EXPECT_TRUE(Control<QPlainTextEdit>(IDC_PROMPT)->toPlainText().contains("iap_jump_app"));
  EXPECT_EQ(dlg.GetDlgItemText(IDC_PROMPT), dlg.m_strPrompt);
  EXPECT_EQ(Control<QProgressBar>(IDC_PROGRESS)->value(), 0);
}

// The pace is switched from a context menu of the dialog's background and its progress bar,
// off at every start; the controls of the template stay as they are.
TEST_F(QtWindowOnABoard, TheMenuItemSwitchesToAckPaceAndTheImageArrivesWhole) {
  ASSERT_EQ(window->actions().size(), 1);
  QAction* item = window->actions().front();
  EXPECT_EQ(item->text(), QString::fromUtf8(sys::GbToUtf8(kAckPaceMenuText).c_str()));
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(window->contextMenuPolicy(), Qt::ActionsContextMenu);
  auto* bar = Control<QProgressBar>(IDC_PROGRESS);
  EXPECT_TRUE(bar->actions().contains(item));
  EXPECT_EQ(bar->contextMenuPolicy(), Qt::ActionsContextMenu);

  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(dlg.m_bAckPace);

  const std::string image = ImageBytes(20000);
  ASSERT_NO_FATAL_FAILURE(OpenPort());
  ChooseImage(image);
  // The download's lines follow what the log held (the listing may have said that other
  // programs' ports were left out), and the pace's note comes first among them.
  const std::size_t before = dlg.m_strPrompt.size();
  Control<QPushButton>(IDC_START_DOWNLOAD)->click();
  EXPECT_EQ(board->lastImage(), image);
  EXPECT_EQ(dlg.m_strPrompt.compare(before, boot::kAckPaceNote.size(), boot::kAckPaceNote), 0)
      << dlg.m_strPrompt;

  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(dlg.m_bAckPace);
}

}  // namespace

namespace {

TEST_F(QtWindowTest, TheReceiveBoxShowsSplitCharactersAndLineEndsWhole) {
  auto* port = Control<QComboBox>(IDC_PORT);
  port->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  // "串" split over two reads, and a CR LF split over two more.
  fake.arrivals = {"A\xB4",
                   "\xAE"
                   "b\r",
                   "\nc"};
  auto* box = dynamic_cast<fw::qt::ByteTextView*>(Control<QWidget>(IDC_RECEIVED));
  ASSERT_NE(box, nullptr);
  dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  EXPECT_EQ(box->PlainText(), "A");
  dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  EXPECT_EQ(box->PlainText(), QString::fromUtf8("A\xE4\xB8\xB2"
                                                "b\nc"));
  EXPECT_EQ(box->LineCount(), 2u);
  EXPECT_EQ(dlg->m_strReceived,
            "A\xB4\xAE"
            "b\r\nc");
  Control<QPushButton>(IDC_CLEAR_RECEIVED)->click();
  EXPECT_EQ(box->PlainText(), "");
  // A long capture keeps its end in view.
  for (int i = 0; i < 50; ++i) {
    fake.arrivals = {"line " + std::to_string(i) + "\r\n"};
    dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  }
  SettleUntil([&] { return BarSpans(box->verticalScrollBar(), box->LineCount()); });
  EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RECEIVED), dlg->m_strReceived);
}

}  // namespace

namespace {

void Press(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// The frame and flow control chosen with the keyboard, as a user picks list entries: 1.5 stop
// bits come into the stop-bit list once 5 data bits are chosen, and the line then holds what
// was chosen (the pseudo-terminal's driver keeps CSTOPB, the sticky parity bit and CRTSCTS,
// and 8 data bits whatever it is given).
TEST(QtWindowFrames, ChosenWithTheKeyboardReachTheLine) {
  PtyWindow w;
  ASSERT_NE(w.window, nullptr);
  ASSERT_EQ(w.Control(IDC_STOP_BITS)->count(), 2);
  Press(w.Control(IDC_DATA_BITS), Qt::Key_Home);  // 5
  ASSERT_EQ(w.Control(IDC_DATA_BITS)->currentText(), "5");
  ASSERT_EQ(w.Control(IDC_STOP_BITS)->count(), 3);
  Press(w.Control(IDC_STOP_BITS), Qt::Key_End);  // 1.5
  EXPECT_EQ(w.Control(IDC_STOP_BITS)->currentText(), "1.5");
  for (int i = 0; i < 3; ++i) Press(w.Control(IDC_PARITY), Qt::Key_Down);  // odd, even, mark
  Press(w.Control(IDC_FLOW), Qt::Key_Down);                                // RTS/CTS
  w.Open();
  ASSERT_TRUE(w.dlg.m_bPortOpen);
  termios t{};
  ASSERT_EQ(tcgetattr(w.pty.master(), &t), 0);
  const tcflag_t frame = CSTOPB | serial::posix::kMarkSpace | PARODD | CRTSCTS;
  EXPECT_EQ(t.c_cflag & frame, frame);
  // Other data bits take the stop bits back to the default.
  w.Control<QPushButton>(IDC_OPEN_PORT)->click();
  Press(w.Control(IDC_DATA_BITS), Qt::Key_End);  // 8
  EXPECT_EQ(w.Control(IDC_STOP_BITS)->count(), 2);
  EXPECT_EQ(w.Control(IDC_STOP_BITS)->currentText(), "1");
  w.dlg.DestroyWindow();
}

TEST_F(QtWindowTest, EnterClicksAFocusedButtonButNeverEndsTheDialogAndEscapeDoes) {
  auto* box = Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX);
  box->setPlainText("abc");
  auto* clear = Control<QPushButton>(IDC_CLEAR_SEND_TEXT);
  clear->setFocus();
  Press(clear, Qt::Key_Return);
  EXPECT_EQ(box->toPlainText(), "");  // the button was clicked
  Press(Control<QComboBox>(IDC_BAUD), Qt::Key_Return);
  Press(window, Qt::Key_Return);
  fw::qt::ProcessEvents();
  EXPECT_TRUE(window->isVisible());
  // An editable multi-line box does not take Enter as a line break either.
  box->setFocus();
  Press(box, Qt::Key_Return);
  EXPECT_EQ(box->toPlainText(), "");
  EXPECT_TRUE(window->isVisible());
  Press(window, Qt::Key_Escape);
  fw::qt::ProcessEvents();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace

namespace {

// The window's pauses, painted through, end no sooner than their length on the steady
// clock: under, across and on the system tick, and the protocol's own.
TEST_F(QtWindowTest, ItsPausesNeverEndEarly) {
  for (const unsigned ms : {1u, 7u, 16u, 50u}) {
    const auto start = std::chrono::steady_clock::now();
    dlg->Host().Sleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms)) << ms;
  }
}

TEST_F(QtWindowTest, AClosePressedWhileAHandlerRunsWaitsForItsEnd) {
  auto* port = Control<QComboBox>(IDC_PORT);
  port->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  bool visibleAfterClose = false;
  fake.onWrite = [&](const std::string&) {
    window->close();  // the close box, in the middle of the command's write
    visibleAfterClose = window->isVisible();
  };
  Control<QPushButton>(IDC_JUMP_TO_IAP)->click();
  EXPECT_TRUE(visibleAfterClose);
  EXPECT_NE(dlg->m_strPrompt.find("iap"), std::string::npos);  // the handler ran to its end
  EXPECT_FALSE(window->isVisible());                           // then the window closed
}

// Clicks made while a download blocks the window are dropped: afterwards no second download
// starts, and the window takes clicks again.
// The bar is busy while the board is given its time to answer "iap_down", and shows its
// range and position again once the answer is in.
TEST_F(QtWindowTest, TheBarIsBusyWhileTheAnswerIsAwaitedAndShowsItsPositionAfter) {
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  TempFile image{".bin"};
  WriteFile(image.path(), std::string(300, 'x'));
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = image.path();
  ScriptedBootloader board;
  board.answer = {"", kScriptedAnswer};  // a quiet poll first: the bar is looked at then
  board.Attach(fake);
  auto* bar = Control<QProgressBar>(IDC_PROGRESS);
  const auto answer = fake.onWrite;
  bool waiting = false;
  std::vector<std::pair<int, int>> ranges;  // at the wait's first poll, at the first packet
  fake.onRead = [&] {
    if (waiting) ranges.emplace_back(bar->minimum(), bar->maximum());
    waiting = false;
  };
  int barAtFirstPacket = -1;
  fake.onWrite = [&](const std::string& bytes) {
    waiting = bytes == "iap_down\r\n";
    if (bytes.size() == 129 && barAtFirstPacket < 0) {
      ranges.emplace_back(bar->minimum(), bar->maximum());
      barAtFirstPacket = bar->value();
    }
    answer(bytes);
  };
  Control<QPushButton>(IDC_START_DOWNLOAD)->click();
  ASSERT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
  EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1000}}));
  EXPECT_EQ(barAtFirstPacket, 1);
  EXPECT_EQ(bar->value(), 0);
}

// The real window on the user's store: what was chosen in the lists is found at the next
// start, in the INI file under the XDG folder.
TEST(QtWindowSettings, TheListsAsLeftAreFoundAtTheNextStart) {
  EnsureQt();
  const std::string base = TestTempPath(".config");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  const auto store = fw::UserSettingsStore("Tarvo");
  serial::FakeSerial fake;
  fake.available = {3, 4};
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  auto combo = [](int id) { return VisibleDialog()->findChild<QComboBox*>(QString::number(id)); };
  auto dlg = start();
  combo(IDC_PORT)->setCurrentIndex(1);
  combo(IDC_BAUD)->setCurrentIndex(combo(IDC_BAUD)->findText("921600"));
  combo(IDC_DATA_BITS)->setCurrentIndex(combo(IDC_DATA_BITS)->findText("7"));
  dlg->DestroyWindow();
  dlg = start();
  EXPECT_EQ(combo(IDC_PORT)->currentText(), "COM4");
  EXPECT_EQ(combo(IDC_BAUD)->currentText(), "921600");
  EXPECT_EQ(combo(IDC_DATA_BITS)->currentText(), "7");
  EXPECT_EQ(combo(IDC_STOP_BITS)->currentText(), "1");
  dlg->DestroyWindow();
  std::filesystem::remove_all(base);
}

// Where the template puts control `id`, in the window's pixels.
QRect WrittenRect(const QWidget* window, int id) {
  QFontMetrics fm(window->font());
  const int baseX =
      (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  const int baseY = fm.height();
  const fw::ControlTemplate& c = *res::MainDialogTemplate().Find(id);
  return QRect(fw::DluToPixelsX(c.x, baseX), fw::DluToPixelsY(c.y, baseY),
               fw::DluToPixelsX(c.w, baseX), fw::DluToPixelsY(c.h, baseY));
}

// Where it stands once the client area has grown by dx and dy, by its anchors.
QRect AnchoredRect(const QWidget* window, int id, int dx, int dy) {
  const QRect w = WrittenRect(window, id);
  const fw::Rect r = fw::Anchored({w.left(), w.top(), w.left() + w.width(), w.top() + w.height()},
                                  res::MainDialogTemplate().Find(id)->anchors, dx, dy);
  return QRect(r.left, r.top, r.Width(), r.Height());
}

// Made larger, the window gives the room to its three boxes, a third of the height each and
// the whole width; the buttons at a box's right end move along, those at its left stay, and
// the settings keep their place. It takes no size below the written one, and maximized, the
// boxes take the screen.
TEST_F(QtWindowTest, AWindowMadeLargerGrowsTheThreeBoxes) {
  const QSize written = window->size();
  constexpr int kDx = 300, kDy = 240;
  window->resize(written + QSize(kDx, kDy));
  SettleUntil([&] { return window->size() == written + QSize(kDx, kDy); });
  ASSERT_EQ(window->size(), written + QSize(kDx, kDy));
  for (int id : {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_PROMPT}) {
    const QRect now = Control<QWidget>(id)->geometry();
    EXPECT_EQ(now, AnchoredRect(window, id, kDx, kDy)) << id;
    EXPECT_EQ(now.width(), WrittenRect(window, id).width() + kDx) << id;
    EXPECT_GE(now.height(), WrittenRect(window, id).height() + kDy / 3 - 1) << id;
  }
  for (int id : {IDC_CLEAR_RECEIVED, IDC_SEND_TEXT, IDC_CLEAR_PROMPT})
    EXPECT_EQ(Control<QWidget>(id)->x(), WrittenRect(window, id).x() + kDx) << id;
  for (int id : {IDC_SAVE_RECEIVED, IDC_SEND_FILE, IDC_BAUD, IDC_START_DOWNLOAD})
    EXPECT_EQ(Control<QWidget>(id)->x(), WrittenRect(window, id).x()) << id;
  EXPECT_EQ(Control<QWidget>(IDC_BAUD)->y(), WrittenRect(window, IDC_BAUD).y());
  // The receive box shows more lines for it.
  auto* box = dynamic_cast<fw::qt::ByteTextView*>(Control<QWidget>(IDC_RECEIVED));
  ASSERT_NE(box, nullptr);
  const int rowsWritten =
      (WrittenRect(window, IDC_RECEIVED).height() - 8) / box->fontMetrics().height();
  EXPECT_GT(box->VisibleLines(), rowsWritten + 2);

  window->resize(100, 100);
  fw::qt::ProcessEvents();
  EXPECT_EQ(window->size(), written);

  window->showMaximized();
  SettleUntil([&] { return window->isMaximized() && window->width() > written.width(); });
  EXPECT_TRUE(window->isMaximized());
  EXPECT_GT(Control<QWidget>(IDC_PROMPT)->width(), WrittenRect(window, IDC_PROMPT).width());
}

// Esc ends the window only while no port is open: an open session and its text are not lost
// on a habitual key; the close box still ends it.
TEST_F(QtWindowTest, EscapeIsIgnoredWhileAPortIsOpenAndTheCloseBoxStillEnds) {
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window, &press);
  fw::qt::ProcessEvents();
  EXPECT_TRUE(window->isVisible());
  window->close();
  fw::qt::ProcessEvents();
  EXPECT_FALSE(window->isVisible());
}

// The auto log by the real widgets: its boxes checked by the mouse and by the keyboard, every
// byte value in the file over a close and a reopen of the port, the file's path beside them.
TEST_F(QtWindowTest, TheAutoLogIsSwitchedByItsBoxesAndKeepsEveryByte) {
  const std::string folder = TestTempPath("_autolog");
  std::filesystem::create_directories(folder);
  dlg->m_autoLogFile = folder + "/auto.log";  // as chosen at an earlier start
  auto* stamps = Control<QCheckBox>(IDC_AUTO_LOG_STAMPS);
  ASSERT_NE(stamps, nullptr);
  EXPECT_EQ(stamps->focusPolicy(), Qt::StrongFocus);
  stamps->setFocus();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(stamps, &space);
  QApplication::sendEvent(stamps, &spaceUp);
  EXPECT_TRUE(stamps->isChecked());
  stamps->click();  // off again: the bytes alone
  EXPECT_FALSE(stamps->isChecked());
  Control<QCheckBox>(IDC_AUTO_LOG)->click();
  ASSERT_TRUE(Control<QCheckBox>(IDC_AUTO_LOG)->isChecked());

  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  for (int round = 0; round < 2; ++round) {
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_TRUE(dlg->m_bPortOpen);
    fake.arrivals = {bytes.substr(0, 128), bytes.substr(128)};
    SettleUntil([&] { return fake.arrivals.empty() && dlg->m_strResponse.empty(); });
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_FALSE(dlg->m_bPortOpen);
  }
  EXPECT_TRUE(ReadFile(folder + "/auto.log") == bytes + bytes);
  Control<QCheckBox>(IDC_AUTO_LOG)->click();
  EXPECT_EQ(ReadFile(folder + "/auto.log").size(), 2 * bytes.size() + 78);
  std::filesystem::remove_all(folder);
}

// The real window on the user's store: the size it was left at, and whether it was
// maximized, are what it comes up with at the next start.
TEST(QtWindowSettings, TheWindowComesBackAtItsSizeAndMaximized) {
  EnsureQt();
  const std::string base = TestTempPath(".config");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  const auto store = fw::UserSettingsStore("Tarvo");
  serial::FakeSerial fake;
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  auto dlg = start();
  QDialog* window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  const QSize larger = window->size() + QSize(200, 120);
  window->resize(larger);
  SettleUntil([&] { return window->size() == larger; });
  const QSize box = window->findChild<QWidget*>(QString::number(IDC_SEND_TEXT_BOX))->size();
  dlg->DestroyWindow();

  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), larger);
  EXPECT_EQ(window->findChild<QWidget*>(QString::number(IDC_SEND_TEXT_BOX))->size(), box);
  EXPECT_FALSE(window->isMaximized());
  window->showMaximized();
  SettleUntil([&] { return window->isMaximized(); });
  dlg->DestroyWindow();

  dlg = start();
  window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isMaximized());
  window->showNormal();
  SettleUntil([&] { return !window->isMaximized() && window->size() == larger; });
  EXPECT_EQ(window->size(), larger);
  dlg->DestroyWindow();
  std::filesystem::remove_all(base);
}

// A long entry is readable: the open list is as wide as it, and the closed box, which
// clips it, shows it whole as its tooltip.
TEST_F(QtWindowTest, ALongPortEntryIsShownWholeInTheListAndAsTheTooltip) {
  fake.available = {3, 4};
  fake.descriptions[4] = "USB-Serial Controller D on /dev/serial/by-id/usb-0403_6011-if03";
  auto* ports = Control<QComboBox>(IDC_PORT);
  ports->showPopup();
  Settle();
  ASSERT_EQ(ports->count(), 2);
  const QString entry = ports->itemText(1);
  EXPECT_TRUE(entry.startsWith("COM4  USB-Serial"));
  EXPECT_GE(ports->view()->width(), QFontMetrics(ports->view()->font()).horizontalAdvance(entry));
  EXPECT_LT(ports->width(), QFontMetrics(ports->font()).horizontalAdvance(entry));
  ports->hidePopup();
  ports->setCurrentIndex(1);
  EXPECT_EQ(ports->toolTip(), entry);
  dlg->ComboSetCurSel(IDC_PORT, 0);  // the program's choice too
  EXPECT_EQ(ports->toolTip(), "COM3");
}

TEST_F(QtWindowTest, ClicksDuringADownloadDoNotStartAnother) {
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  const std::string path = TestTempPath(".bin");
  std::ofstream(path, std::ios::binary) << std::string(10, 'x');
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = path;
  auto* start = Control<QPushButton>(IDC_START_DOWNLOAD);
  int downloads = 0;
  fake.onWrite = [&](const std::string& bytes) {
    if (bytes == "iap\r\n") {
      ++downloads;
      for (int i = 0; i < 3; ++i) PostClick(start);  // impatient clicks on the same button
    } else if (bytes == "iap_down\r\n") {
      fake.arrivals.push_back(std::string(26, 'A'));
    } else if (bytes.size() == 11) {
      fake.arrivals.push_back(std::string(16, 'R'));  // the short packet's reply
    }
  };
  start->click();
  for (int i = 0; i < 5; ++i) fw::qt::ProcessEvents();
  EXPECT_EQ(downloads, 1);
  EXPECT_NE(dlg->m_strPrompt.find("下载成功完成"), std::string::npos);
  PostClick(start);
  for (int i = 0; i < 5 && downloads < 2; ++i) fw::qt::ProcessEvents();
  EXPECT_EQ(downloads, 2);  // a click after the run is a click again
  std::remove(path.c_str());
}

}  // namespace

namespace {

void Type(QWidget* w, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(w, &release);
}

struct EnterRow {
  const char* name;
  int box;
  int key;
  Qt::KeyboardModifiers modifiers;
  const char* shown;  // the box's text after "AT", the key, "B"
  const char* sent;   // what the send button then writes; null for the prompt box
};

class QtEnterKeys : public QtWindowTest, public ::testing::WithParamInterface<EnterRow> {};

// Enter adds nothing to a multi-line box and ends nothing; Ctrl+Enter breaks the line.
TEST_P(QtEnterKeys, EnterAddsNothingAndCtrlEnterBreaksTheLine) {
  const EnterRow& row = GetParam();
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  auto* box = Control<QPlainTextEdit>(row.box);
  box->setFocus();
  Type(box, Qt::Key_A, Qt::NoModifier, "A");
  Type(box, Qt::Key_T, Qt::NoModifier, "T");
  Type(box, row.key, row.modifiers, row.key == Qt::Key_Enter ? "\x03" : "\r");
  Type(box, Qt::Key_B, Qt::NoModifier, "B");
  fw::qt::ProcessEvents();
  EXPECT_EQ(box->toPlainText(), row.shown);
  EXPECT_TRUE(window->isVisible());
  if (!row.sent) return;
  Control<QPushButton>(IDC_SEND_TEXT)->click();
  ASSERT_FALSE(fake.Writes().empty());
  EXPECT_EQ(fake.Writes().back(), row.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QtEnterKeys,
    ::testing::Values(
        EnterRow{"SendBoxEnter", IDC_SEND_TEXT_BOX, Qt::Key_Return, Qt::NoModifier, "ATB", "ATB"},
        EnterRow{"SendBoxKeypadEnter", IDC_SEND_TEXT_BOX, Qt::Key_Enter, Qt::KeypadModifier, "ATB",
                 "ATB"},
        EnterRow{"SendBoxShiftEnter", IDC_SEND_TEXT_BOX, Qt::Key_Return, Qt::ShiftModifier, "ATB",
                 "ATB"},
        EnterRow{"SendBoxCtrlEnter", IDC_SEND_TEXT_BOX, Qt::Key_Return, Qt::ControlModifier,
                 "AT\nB", "AT\r\nB"},
        EnterRow{"SendBoxCtrlKeypadEnter", IDC_SEND_TEXT_BOX, Qt::Key_Enter,
                 Qt::ControlModifier | Qt::KeypadModifier, "AT\nB", "AT\r\nB"},
        EnterRow{"PromptBoxEnter", IDC_PROMPT, Qt::Key_Return, Qt::NoModifier, "ATB", nullptr},
        EnterRow{"PromptBoxCtrlEnter", IDC_PROMPT, Qt::Key_Return, Qt::ControlModifier, "AT\nB",
                 nullptr}),
    RowName());

// A long line scrolls along with the caret, with no horizontal bar in any of the three boxes.
// Long lines are not wrapped: a horizontal bar comes up for one that does not fit, and goes
// with it; the caret takes the view along too.
TEST_F(QtWindowTest, MultiLineBoxesShowAHorizontalBarForALongLineAndFollowTheCaret) {
  auto sideBar = [&](int id) -> QScrollBar* {
    for (QScrollBar* bar : Control<QWidget>(id)->findChildren<QScrollBar*>())
      if (bar->orientation() == Qt::Horizontal) return bar;
    return nullptr;
  };
  for (int id : {IDC_RECEIVED, IDC_SEND_TEXT_BOX, IDC_PROMPT}) {
    dlg->SetDlgItemText(id, std::string(400, 'x'));
    SettleUntil([&] { return sideBar(id) && sideBar(id)->isVisible(); });
    ASSERT_NE(sideBar(id), nullptr) << id;
    EXPECT_TRUE(sideBar(id)->isVisible()) << id;
    // The bar reaches the line's end.
    QScrollBar* bar = sideBar(id);
    EXPECT_GE(bar->maximum() + bar->pageStep(),
              Control<QWidget>(id)->fontMetrics().horizontalAdvance(QString(400, 'x')) * 9 / 10)
        << id;
    dlg->SetDlgItemText(id, "short");
    SettleUntil([&] { return !sideBar(id)->isVisible(); });
    EXPECT_FALSE(sideBar(id)->isVisible()) << id;
    dlg->SetDlgItemText(id, std::string(400, 'x'));
  }
  auto* send = Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX);
  send->setFocus();
  Type(send, Qt::Key_End, Qt::NoModifier);
  fw::qt::ProcessEvents();
  EXPECT_GT(send->horizontalScrollBar()->value(), 0);
}

// Pixels that differ between two grabs of one widget, within `area`.
int InkBetween(const QImage& before, const QImage& after, const QRect& area) {
  int ink = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (before.pixel(x, y) != after.pixel(x, y)) ++ink;
  return ink;
}

// Whether `family` itself, no other face standing in, has `c` and draws it with ink.
bool FaceDraws(const QString& family, char32_t c) {
  QFont font(family, 24);
  font.setStyleStrategy(QFont::NoFontMerging);
  if (QFontInfo(font).family() != family || !QRawFont::fromFont(font).supportsCharacter(c))
    return false;
  QImage blank(64, 64, QImage::Format_RGB32);
  blank.fill(Qt::white);
  QImage drawn = blank;
  QPainter painter(&drawn);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(drawn.rect(), Qt::AlignCenter, QString::fromUcs4(&c, 1));
  painter.end();
  return InkBetween(blank, drawn, drawn.rect()) > 0;
}

// The faces a test of blank glyphs needs and the system lacks, as MissingTranslations says
// it: the window's CJK face, and another that draws what the CJK face leaves blank ("℃").
std::string MissingFaces() {
  const QString cjk = QString::fromStdString(fw::qt::Options{}.fontFamily);
  if (QFontInfo(QFont(cjk)).family() != cjk)
    return "the window's CJK face " + cjk.toStdString() + " is missing: install fonts-wqy-microhei";
  const QStringList families = QFontDatabase::families();
  if (std::any_of(families.begin(), families.end(),
                  [&](const QString& f) { return f != cjk && FaceDraws(f, U'\x2103'); }))
    return {};
  return "no face draws \"\xE2\x84\x83\" (U+2103), which " + cjk.toStdString() +
         " leaves blank: install fonts-dejavu-core";
}

// Symbols that the window's CJK face lacks are drawn from another face, not left blank.
TEST_F(QtWindowTest, TheReceiveBoxDrawsSymbolsBeyondItsCjkFace) {
  if (const std::string missing = MissingFaces(); !missing.empty()) GTEST_SKIP() << missing;
  Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  QWidget* box = Control<QWidget>(IDC_RECEIVED);
  fw::qt::ProcessEvents();
  const QImage empty = box->grab().toImage();
  fake.arrivals = {"\xA1\xE6"};  // "℃"
  dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  fw::qt::ProcessEvents();
  ASSERT_EQ(dlg->GetDlgItemText(IDC_RECEIVED), "\xA1\xE6");
  // The first row, where the glyph stands at the start.
  const int row = 2 * QFontMetrics(box->font()).height();
  const QRect glyph(0, 0, std::min(box->width(), 3 * row), std::min(box->height(), row));
  EXPECT_GT(InkBetween(empty, box->grab().toImage(), glyph), 10);
}

// Runs `look` on the modal box a click opens, then closes the box.
void LookAtTheModalBox(QWidget* button, const std::function<void(QWidget*)>& look) {
  bool looked = false;
  QTimer::singleShot(50, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal) look(modal);
    looked = modal != nullptr;
    if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
  });
  static_cast<QPushButton*>(button)->click();
  EXPECT_TRUE(looked);
}

// A message box shows its caption and its text whole, in the window's font, with one button.
TEST_F(QtWindowTest, MessageBoxesAreWideEnoughForTheirCaptionAndText) {
  LookAtTheModalBox(Control<QPushButton>(IDC_SEND_TEXT), [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("\xE9\x94\x99\xE8\xAF\xAF"));  // "错误"
    EXPECT_EQ(box->font(), window->font());
    ASSERT_EQ(box->buttons().size(), 1);
    const QFontMetrics fm(box->font());
    // Room for the caption beside the title bar's icon and buttons.
    EXPECT_GE(box->width(), fm.horizontalAdvance(box->windowTitle()) + 8 * fm.height());
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), fm.horizontalAdvance(label->text()));
    EXPECT_GE(label->height(), fm.height());
  });
}

// The toolkit's own buttons speak the window's language: a message box's and the file
// dialog's.
TEST_F(QtWindowTest, TheToolkitsOwnButtonsSpeakChinese) {
  if (const std::string missing = MissingTranslations(); !missing.empty()) GTEST_SKIP() << missing;
  struct Row {
    const char* name;
    int opener;
    QDialogButtonBox::StandardButton button;
    const char* text;  // UTF-8
  };
  for (const Row& row : {Row{"MessageBox", IDC_SEND_TEXT, QDialogButtonBox::Ok,
                             "\xE7\xA1\xAE\xE5\xAE\x9A"},  // "确定"
                         Row{"FileDialog", IDC_CHOOSE_FIRMWARE, QDialogButtonBox::Cancel,
                             "\xE5\x8F\x96\xE6\xB6\x88"}}) {  // "取消"
    SCOPED_TRACE(row.name);
    LookAtTheModalBox(Control<QPushButton>(row.opener), [&](QWidget* modal) {
      auto* buttons = modal->findChild<QDialogButtonBox*>();
      ASSERT_NE(buttons, nullptr);
      QAbstractButton* button = buttons->button(row.button);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), QString::fromUtf8(row.text));
    });
  }
}

// The firmware dialog's filters in their order, each matching on the toolkit's terms: a
// HEX file is offered under the first and hidden under the second.
TEST_F(QtWindowTest, TheFirmwareDialogOffersEveryImageFormatFirst) {
  const std::filesystem::path folder = TestTempPath("_images");
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.bin", "b.hex", "c.s19", "d.txt"})
    WriteFile((folder / name).string(), "x");
  LookAtTheModalBox(Control<QPushButton>(IDC_CHOOSE_FIRMWARE), [&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    const QStringList filters = dialog->nameFilters();
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0], QString::fromStdString(sys::GbToUtf8(
                              "固件文件 (*.bin *.hex *.ihex *.s19 *.s28 *.s37 *.srec)")));
    EXPECT_EQ(filters[1], "bin Files(*.bin)");
    EXPECT_EQ(filters[2], "ALL Files(*.*)");
    EXPECT_EQ(dialog->selectedNameFilter(), filters[0]);
    dialog->setDirectory(QString::fromStdString(folder.string()));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    const auto shown = [&] {
      QStringList names;
      for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
        names << list->model()->index(row, 0, list->rootIndex()).data().toString();
      names.sort();
      return names;
    };
    const QStringList firmware{"a.bin", "b.hex", "c.s19"};
    SettleUntil([&] { return shown() == firmware; });
    EXPECT_EQ(shown(), firmware);
    dialog->selectNameFilter(filters[1]);
    SettleUntil([&] { return shown() == QStringList{"a.bin"}; });
    EXPECT_EQ(shown(), QStringList{"a.bin"});
  });
  std::filesystem::remove_all(folder);
}

// At rest the progress bar is a trough, told apart from a text field and from the window.
TEST_F(QtWindowTest, TheProgressBarAtRestShowsAGroove) {
  auto* bar = Control<QProgressBar>(IDC_PROGRESS);
  ASSERT_EQ(bar->value(), 0);
  EXPECT_FALSE(bar->isTextVisible());
  const QImage image = bar->grab().toImage();
  const QColor inside = image.pixelColor(image.width() / 2, image.height() / 2);
  const QImage field = Control<QWidget>(IDC_FIRMWARE_PATH)->grab().toImage();
  EXPECT_NE(inside, field.pixelColor(field.width() / 2, field.height() / 2));
  EXPECT_NE(inside, window->palette().color(QPalette::Window));
}

// A lamp on the screen: green where its light is when lit, none when dark; the row greyed for a
// device without modem lines tells why when the pointer rests on it.
TEST_F(QtWindowTest, TheLampsLightForTheirLinesAndAGreyedRowSaysWhy) {
  const auto green = [&](int id) {
    auto* lamp = Control<QLabel>(id);
    const QImage image = lamp->grab().toImage();
    // The light stands before the text, in the label's indent.
    for (int x = 0; x < lamp->indent(); ++x)
      for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (c.green() > c.red() + 60 && c.green() > c.blue() + 60) return true;
      }
    return false;
  };
  const auto openPort = [&] {
    Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_TRUE(dlg->m_bPortOpen);
  };
  EXPECT_FALSE(green(IDC_CTS_LAMP));
  fake.modemInputs = serial::SerialLibrary::kCts;
  openPort();
  EXPECT_TRUE(green(IDC_CTS_LAMP));
  EXPECT_FALSE(green(IDC_DSR_LAMP));
  EXPECT_TRUE(Control<QCheckBox>(IDC_DTR)->toolTip().isEmpty());
  // The receive timer's ticks bring the change.
  fake.modemInputs = serial::SerialLibrary::kDsr;
  SettleUntil([&] { return green(IDC_DSR_LAMP); });
  EXPECT_TRUE(green(IDC_DSR_LAMP));
  EXPECT_FALSE(green(IDC_CTS_LAMP));
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  EXPECT_FALSE(green(IDC_DSR_LAMP));

  fake.noModemLines = true;
  openPort();
  const QString why = QString::fromUtf16(u"该设备没有调制解调器控制线");
  for (int id : {IDC_DTR, IDC_RTS, IDC_SEND_BREAK, IDC_CTS_LAMP, IDC_RI_LAMP}) {
    EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
    EXPECT_EQ(Control<QWidget>(id)->toolTip(), why) << id;
  }
}

// The receive box of the window, fed by real ticks of the dialog from the serial double.
class ReceiveBoxTest : public QtWindowTest {
 protected:
  void SetUp() override {
    QtWindowTest::SetUp();
    Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_TRUE(dlg->m_bPortOpen);
    box = dynamic_cast<fw::qt::ByteTextView*>(Control<QWidget>(IDC_RECEIVED));
    ASSERT_NE(box, nullptr);
  }
  void Receive(const std::string& bytes) {
    fake.arrivals = {bytes};
    dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(box, &press);
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, box->viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &e);
  }

  fw::qt::ByteTextView* box = nullptr;
};

// The window's own receive timer finds the device gone: one line in the prompt box, however
// many ticks follow.
TEST_F(ReceiveBoxTest, ALostPortIsSaidOnceInThePromptBox) {
  const QString notice = QString::fromUtf8(sys::GbToUtf8(kPortLostNotice).c_str());
  auto* prompt = Control<QPlainTextEdit>(IDC_PROMPT);
  fake.probeResult = serial::kErrLost;
  SettleUntil([&] { return prompt->toPlainText().contains(notice); });
  // More ticks on the lost port.
  const int probes = fake.CountOf("SerialProbe");
  SettleUntil([&] { return fake.CountOf("SerialProbe") > probes + 2; });
  EXPECT_EQ(prompt->toPlainText(), notice + "\n");
  EXPECT_GT(fake.CountOf("SerialProbe"), probes + 2);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

const std::string kSmile = sys::Utf8ToGb("\xF0\x9F\x98\x80");  // four bytes in the code page
const QString kSmileText = QString::fromUtf8("\xF0\x9F\x98\x80");

TEST_F(ReceiveBoxTest, LinesBreakAndCharactersJoinAcrossReads) {
  ASSERT_EQ(kSmile.size(), 4u);
  // A line longer than the view, with "串" split over two reads where the box lays the line
  // out in two runs.
  const std::string longLine = std::string(1023, 'a') + "\xB4\xAE" + std::string(2000, 'b');
  const QString longText = QString(1023, 'a') + QString::fromUtf8("\xE4\xB8\xB2");
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<QString> shown;  // after each read
  } cases[] = {
      {"CR LF", {"a\r\nb\r\n"}, {"a\nb\n"}},
      {"LF alone", {"a\nb"}, {"a\nb"}},
      {"CR alone", {"a\rb\r\rc"}, {"a\nb\n\nc"}},
      {"CR LF split", {"a\r", "\nb"}, {"a", "a\nb"}},
      {"CR then no LF", {"a\r", "b"}, {"a", "a\nb"}},
      {"two-byte split",
       {"A\xB4",
        "\xAE"
        "B"},
       {"A", QString::fromUtf8("A\xE4\xB8\xB2"
                               "B")}},
      {"four-byte split",
       {std::string("x").append(kSmile, 0, 1), kSmile.substr(1) + "y"},
       {"x", "x" + kSmileText + "y"}},
      {"four-byte over three reads",
       {kSmile.substr(0, 2), kSmile.substr(2, 1), kSmile.substr(3)},
       {"", "", kSmileText}},
      {"broken characters",
       {"\xFF"
        "a\x81\r\n\x81"},
       {QString::fromUtf8("\xEF\xBF\xBD"
                          "a\xEF\xBF\xBD\n")}},
      {"longer than the view",
       {longLine.substr(0, 1024), longLine.substr(1024, 1024), longLine.substr(2048)},
       {QString(1023, 'a'), longText + QString(1023, 'b'), longText + QString(2000, 'b')}},
      {"empty update", {"ab", std::string("\0", 1), "e"}, {"ab", "ab", "abe"}},
      {"zero bytes dropped alone", {std::string("a\0b\0", 4), "c"}, {"ab", "abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a cleared box: clearing and receiving again.
    Control<QPushButton>(IDC_CLEAR_RECEIVED)->click();
    EXPECT_EQ(box->PlainText(), "");
    EXPECT_EQ(box->LineCount(), 1u);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      Receive(c.reads[i]);
      EXPECT_EQ(box->PlainText(), c.shown[i]) << "after read " << i;
      EXPECT_EQ(box->LineCount(), static_cast<std::size_t>(c.shown[i].count('\n') + 1));
      QString crlf = c.shown[i];
      crlf.replace("\n", "\r\n");
      EXPECT_EQ(dlg->GetDlgItemText(IDC_RECEIVED), sys::Utf8ToGb(crlf.toStdString()));
      box->viewport()->grab();  // the lines in view are laid out and drawn
    }
  }
}

TEST_F(ReceiveBoxTest, EveryByteButTheZerosIsKeptInOrderWhereverTheReadsFall) {
  for (const ZeroStream& stream : ZeroStreams()) {
    SCOPED_TRACE(stream.name);
    Control<QPushButton>(IDC_CLEAR_RECEIVED)->click();
    for (const std::string& read : stream.reads) Receive(read);
    EXPECT_EQ(dlg->m_strReceived, stream.WithoutZeros());
  }
}

TEST_F(ReceiveBoxTest, TheLastLineIsInViewAfterEveryUpdateAndTheRangeFollowsTheLines) {
  QScrollBar* bar = box->verticalScrollBar();
  const auto visible = static_cast<std::size_t>(box->VisibleLines());
  std::size_t lines = 1;
  for (int tick = 0; tick < 40; ++tick) {
    std::string bytes;
    for (int i = 0; i <= tick % 4; ++i, ++lines) bytes += "line " + std::to_string(lines) + "\r\n";
    Receive(bytes);
    ASSERT_EQ(box->LineCount(), lines);
    EXPECT_EQ(dlg->EditGetLineCount(IDC_RECEIVED), static_cast<int>(lines));
    EXPECT_EQ(box->FirstVisibleLine(), lines > visible ? lines - visible : 0) << tick;
    if (tick % 10 == 9) {
      SettleUntil([&] { return BarSpans(bar, lines); });
      EXPECT_EQ(bar->pageStep(), static_cast<int>(visible));
      EXPECT_TRUE(BarSpans(bar, lines));
      EXPECT_EQ(bar->value(), bar->maximum());
    }
  }
  // While the line is quiet the user scrolls back; the next data brings the end into view.
  bar->setValue(0);
  EXPECT_EQ(box->FirstVisibleLine(), 0u);
  Receive("");
  Settle();
  EXPECT_EQ(bar->value(), 0);
  Receive("more\r\n");
  SettleUntil([&] { return BarSpans(bar, lines + 1); });
  EXPECT_TRUE(BarSpans(bar, lines + 1));
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(ReceiveBoxTest, SelectionAndCopyGiveTheExactText) {
  QClipboard* clipboard = QApplication::clipboard();
  Receive("ab" + kSmile.substr(0, 3));
  Receive(kSmile.substr(3) + "cd\r\n");
  QStringList rows{"ab" + kSmileText + "cd"};
  for (int i = 0; i < 300; ++i) {
    Receive("row " + std::to_string(i) + " \xCE\xC2\xB6\xC8\r\n");
    rows << QString("row %1 ").arg(i) + QString::fromUtf8("\xE6\xB8\xA9\xE5\xBA\xA6");
  }
  rows << "";
  box->setFocus();

  // Keys: the split character is one step.
  Key(Qt::Key_Home, Qt::ControlModifier);
  for (int i = 0; i < 3; ++i) Key(Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "ab" + kSmileText);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), "ab" + kSmileText);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  Key(Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), rows[0] + "\n" + rows[1]);
  // Words: "row 0 温度" word by word, and back.
  Key(Qt::Key_Down);
  Key(Qt::Key_Home);
  Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "row ");
  Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "row 1 ");
  Key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText(), "row ");

  // Select all, across every line.
  Key(Qt::Key_A, Qt::ControlModifier);
  Key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), rows.join('\n'));

  // The mouse, from the left edge of a line in view to past the end of the third.
  Key(Qt::Key_End, Qt::ControlModifier);
  Settle();
  const std::size_t top = box->FirstVisibleLine();
  ASSERT_GE(box->VisibleLines(), 3);
  const int lh = box->fontMetrics().height();
  const int right = box->viewport()->width() - 2;
  Mouse(QEvent::MouseButtonPress, {1, 2 + lh / 2}, Qt::LeftButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {right / 2, 2 + lh * 3 / 2}, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseMove, {right, 2 + lh * 5 / 2}, Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, {right, 2 + lh * 5 / 2}, Qt::LeftButton, Qt::NoButton);
  const QString dragged = rows.mid(static_cast<int>(top), 3).join('\n');
  EXPECT_EQ(box->SelectedText(), dragged);

  // The context menu's copy.
  clipboard->clear();
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->actions().first()->trigger();
    menu->close();
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, {5, 5},
                              box->viewport()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(box->viewport(), &menuEvent);
  EXPECT_EQ(clipboard->text(), dragged);
}

TEST_F(ReceiveBoxTest, ALongLineScrollsSidewaysWithTheCaret) {
  const std::string line = std::string(900, 'x') + "END";
  Receive("first\r\n" + line);
  box->setFocus();
  Key(Qt::Key_Home, Qt::ControlModifier);
  const QImage atStart = box->viewport()->grab().toImage();
  Key(Qt::Key_End, Qt::ControlModifier);
  const QImage atEnd = box->viewport()->grab().toImage();
  // The first line, short, is drawn at the start and has gone from view at the end.
  auto firstRowBlank = [&](const QImage& image) {
    for (int y = 0; y < box->fontMetrics().height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    return true;
  };
  EXPECT_FALSE(firstRowBlank(atStart));
  EXPECT_TRUE(firstRowBlank(atEnd));
  Key(Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(box->SelectedText().toStdString(), line);
}

}  // namespace

namespace {

// Lines that only moved are moved on the screen rather than drawn again: what the screen
// shows after many updates is what drawing the box anew shows.
TEST_F(ReceiveBoxTest, TheScreenAfterManyUpdatesMatchesAFreshDrawing) {
  auto onScreen = [&] {
    const QPoint at = box->viewport()->mapTo(window, QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(window->winId(), at.x(), at.y(), box->viewport()->width(),
                     box->viewport()->height())
        .toImage();
  };
  const std::vector<std::string> reads = {
      "line 1, \xCE\xC2\xB6\xC8 21.3 and a tail long enough to pass the right edge of the box\r\n",
      "line 2\r\nline 3\r\n",
      "line 4 grows",
      " and grows\r\nline 5\r\nline 6\r\nline 7\r\n",
      "line 8\r\n",
      "line 9 \xB4",
      "\xAE\r\nline 10\r\nline 11\r\nline 12\r\nline 13\r\n",
      "line 14\r\n",
      "line 15 ",
      "ends"};
  for (const std::string& bytes : reads) {
    Receive(bytes);
    Settle();
  }
  const QImage updated = onScreen();
  box->viewport()->update();
  Settle();
  EXPECT_FALSE(updated.isNull());
  EXPECT_EQ(updated, onScreen());
}

}  // namespace

namespace {

// The window as the program starts it, with and without --demo: the virtual board's port is
// listed last with it, and nothing of the board is listed without it.
class QtWindowStarted : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { EnsureQt(); }
  void SetUp() override {
    theApp.m_demo = GetParam();
    dlg = std::make_unique<CTarvoDlg>(theApp.SerialLayer());
    dlg->Create();
    dlg->Host().Show();
    fw::qt::ProcessEvents();
    window = VisibleDialog();
    ASSERT_NE(window, nullptr);
    ports = window->findChild<QComboBox*>(QString::number(IDC_PORT));
    ports->showPopup();
    fw::qt::ProcessEvents();
    ports->hidePopup();
  }
  void TearDown() override {
    dlg->DestroyWindow();
    theApp.m_demo = false;
  }
  template <class W = QWidget>
  W* Control(int id) {
    return window->findChild<W*>(QString::number(id));
  }

  const QString boardName = QString::fromStdString(sys::GbToUtf8(board::kBoardPortName));
  std::unique_ptr<CTarvoDlg> dlg;
  QDialog* window = nullptr;
  QComboBox* ports = nullptr;
};

TEST_P(QtWindowStarted, TheVirtualBoardIsListedLastWithDemoOnly) {
  if (GetParam()) {
    ASSERT_GT(ports->count(), 0);
    EXPECT_EQ(ports->itemText(ports->count() - 1), boardName);
  }
  EXPECT_EQ(ports->findText(boardName), GetParam() ? ports->count() - 1 : -1);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDemo, QtWindowStarted, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "Demo" : "Plain");
                         });

using QtWindowDemo = QtWindowStarted;

// A whole download through the buttons on the board inside the program; the new
// application's banner in the receive box names the image's size and CRC-32.
TEST_P(QtWindowDemo, ADownloadThroughTheButtonsEndsWithTheBoardsBanner) {
  ports->setCurrentIndex(ports->findText(boardName));
  Control<QPushButton>(IDC_OPEN_PORT)->click();
  ASSERT_TRUE(dlg->m_bPortOpen);
  TempFile file{".bin"};
  const std::string image = ImageBytes(3000);
  WriteFile(file.path(), image);
  dlg->m_bFileChosen = true;
  dlg->m_firmwareFile = file.path();
  Control<QPushButton>(IDC_START_DOWNLOAD)->click();

  std::string banner = board::AppBanner(image);
  banner.resize(banner.size() - 2);  // the line end is the box's to show
  ASSERT_NE(banner.find("3000 bytes"), std::string::npos);
  SettleUntil([&] { return dlg->GetDlgItemText(IDC_RECEIVED).find(banner) != std::string::npos; });
  EXPECT_NE(dlg->GetDlgItemText(IDC_RECEIVED).find(banner), std::string::npos);
  EXPECT_NE(dlg->m_strPrompt.find("iap_jump_app"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Demo, QtWindowDemo, ::testing::Values(true));

}  // namespace

namespace {

// The send box's options on the real window beside a virtual board that keeps what it hears:
// the controls worked as a user works them, the bytes looked at where they arrive.
class QtSendOptions : public QtWindowOnABoard {
 protected:
  static std::unique_ptr<board::VirtualBoard> ListeningBoard() {
    board::BoardOptions options;
    options.keepHeard = true;
    return QuietBoard(options);
  }
  void SetUp() override {
    board = ListeningBoard();
    QtWindowOnABoard::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenPort());
  }
  void Type(const std::string& gb) {
    Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX)
        ->setPlainText(QString::fromStdString(sys::GbToUtf8(gb)));
  }
  // Waits, with a deadline, until the board has heard `expected` or more.
  std::string HeardOnceItHas(std::size_t size) {
    SettleUntil([&] { return board->heard().size() >= size; });
    return board->heard();
  }
  std::string Status() {
    return sys::Utf8ToGb(Control<QLineEdit>(IDC_STATUS)->text().toStdString());
  }
};

TEST_F(QtSendOptions, HexBytesOfEveryValueArriveExactlyAndABadTextSendsNothing) {
  auto* hex = Control<QCheckBox>(IDC_SEND_HEX);
  ASSERT_NE(hex, nullptr);
  EXPECT_FALSE(hex->isChecked());
  hex->click();
  ASSERT_TRUE(dlg.IsDlgButtonChecked(IDC_SEND_HEX));
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Spaced and joined, over lines, in either case.
  std::string typed = term::FormatHex(all.substr(0, 128)) + "\r\n";
  for (const char c : term::FormatHex(all.substr(128)))
    if (c != ' ') typed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  Type(typed);
  Control<QPushButton>(IDC_SEND_TEXT)->click();
  EXPECT_EQ(HeardOnceItHas(256), all);
  EXPECT_EQ(Status(), "已发送 256 字节");

  Type("01 02 0G");
  Control<QPushButton>(IDC_SEND_TEXT)->click();
  EXPECT_EQ(Status(), "未发送: 第 8 个字符不是十六进制数字");
  // Nothing of it went: the next send is the next thing heard.
  Type("7E");
  Control<QPushButton>(IDC_SEND_TEXT)->click();
  EXPECT_EQ(HeardOnceItHas(257), all + "\x7E");
  EXPECT_EQ(sys::Utf8ToGb(Control<QLineEdit>(IDC_COUNTERS)->text().toStdString()),
            "接收:0 发送:257");
}

TEST_F(QtSendOptions, EachLineEndArrivesAfterTheTextAndEnterSendsWhenAsked) {
  auto* ends = Control<QComboBox>(IDC_LINE_END);
  ASSERT_EQ(ends->count(), 4);
  EXPECT_EQ(ends->currentIndex(), 0);
  std::string expected;
  for (int i = 0; i < ends->count(); ++i) {
    ends->setCurrentIndex(i);
    Type("AT");
    Control<QPushButton>(IDC_SEND_TEXT)->click();
    expected += "AT" + std::string(term::kLineEnds[i].bytes);
    EXPECT_EQ(HeardOnceItHas(expected.size()), expected) << term::kLineEnds[i].name;
  }
  // Enter in the box: nothing until the option is on, then a send; Ctrl+Enter still breaks
  // the line.
  ends->setCurrentIndex(0);
  auto* box = Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX);
  Type("go");
  box->setFocus();
  Press(box, Qt::Key_Return);
  auto* onEnter = Control<QCheckBox>(IDC_SEND_ON_ENTER);
  onEnter->setFocus();
  Press(onEnter, Qt::Key_Space);  // switched by the keyboard
  ASSERT_TRUE(onEnter->isChecked());
  box->setFocus();
  Press(box, Qt::Key_Return);
  EXPECT_EQ(HeardOnceItHas(expected.size() + 2), expected + "go");
  box->moveCursor(QTextCursor::End);
  QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  QApplication::sendEvent(box, &ctrlEnter);
  EXPECT_EQ(box->toPlainText(), "go\n");
}

// 1 MB each way through a pseudo-terminal: the counters say every byte, zeros too.
TEST(QtWindowCounters, CountEveryByteOfAMegabyteEachWay) {
  EnsureQt();
  board::Pty pty;
  serial::AddUserPort(pty.slavePath());
  CTarvoDlg dlg(serial::SystemLibrary());
  dlg.Create();
  dlg.Host().Show();
  fw::qt::ProcessEvents();
  QDialog* window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  auto* ports = window->findChild<QComboBox*>(QString::number(IDC_PORT));
  ports->setCurrentIndex(ports->findText(QString::fromStdString(pty.slavePath())));
  window->findChild<QPushButton*>(QString::number(IDC_OPEN_PORT))->click();
  ASSERT_TRUE(dlg.m_bPortOpen);
  auto* counters = window->findChild<QLineEdit*>(QString::number(IDC_COUNTERS));
  constexpr std::size_t kMegabyte = 1 << 20;

  std::string in(kMegabyte, '\0');
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<char>(i * 7);
  std::thread writer([&] { pty.WriteAll(in); });
  SettleUntil([&] { return counters->text() == QString::fromUtf16(u"接收:1048576 发送:0"); });
  writer.join();
  EXPECT_EQ(counters->text(), QString::fromUtf16(u"接收:1048576 发送:0"));

  std::string out;
  for (std::size_t i = 0; out.size() < kMegabyte; ++i) out += "line " + std::to_string(i) + "\n";
  out.resize(kMegabyte - 1);
  out += "\n";  // the box holds CR LF for each break: its text is what goes out
  window->findChild<QPlainTextEdit*>(QString::number(IDC_SEND_TEXT_BOX))
      ->setPlainText(QString::fromStdString(out));
  const std::string sent = dlg.GetDlgItemText(IDC_SEND_TEXT_BOX);
  std::string heard;
  std::thread reader([&] {
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (heard.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{pty.master(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
      if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
    }
  });
  window->findChild<QPushButton*>(QString::number(IDC_SEND_TEXT))->click();
  reader.join();
  EXPECT_EQ(heard.size(), sent.size());
  EXPECT_TRUE(heard == sent);
  const QString both = QString::fromUtf16(u"接收:1048576 发送:%1").arg(sent.size());
  SettleUntil([&] { return counters->text() == both; });
  EXPECT_EQ(counters->text(), both);
  window->findChild<QPushButton*>(QString::number(IDC_RESET_COUNTERS))->click();
  EXPECT_EQ(counters->text(), QString::fromUtf16(u"接收:0 发送:0"));
  dlg.DestroyWindow();
}

// A command added through the window's controls is in its list at the next start, with its
// own choices, in the INI file under the XDG folder.
TEST(QtWindowSettings, SavedCommandsAndTheSendOptionsAreFoundAtTheNextStart) {
  EnsureQt();
  const std::string base = TestTempPath(".config");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  const auto store = fw::UserSettingsStore("Tarvo");
  serial::FakeSerial fake;
  fake.available = {3};
  auto find = [](int id) { return VisibleDialog()->findChild<QWidget*>(QString::number(id)); };
  auto dlg = ShownOnStore(fake, store.get());
  for (const auto& [name, text] : {std::pair{QString::fromUtf16(u"复位"), "AT+RST"},
                                   std::pair{QString::fromUtf16(u"版本"), "AT+GMR"}}) {
    static_cast<QLineEdit*>(find(IDC_COMMAND_NAME))->setText(name);
    static_cast<QPlainTextEdit*>(find(IDC_SEND_TEXT_BOX))->setPlainText(text);
    static_cast<QComboBox*>(find(IDC_LINE_END))->setCurrentIndex(3);
    static_cast<QPushButton*>(find(IDC_ADD_COMMAND))->click();
  }
  static_cast<QPushButton*>(find(IDC_COMMAND_UP))->click();
  static_cast<QCheckBox*>(find(IDC_SEND_ON_ENTER))->click();
  static_cast<QLineEdit*>(find(IDC_TIMED_SEND_PERIOD))->setText("250");
  dlg->DestroyWindow();
  dlg = ShownOnStore(fake, store.get());
  auto* commands = static_cast<QComboBox*>(find(IDC_COMMANDS));
  ASSERT_EQ(commands->count(), 2);
  EXPECT_EQ(commands->itemText(0), QString::fromUtf16(u"版本"));
  EXPECT_EQ(commands->itemText(1), QString::fromUtf16(u"复位"));
  EXPECT_EQ(dlg->m_commands[1], (SavedCommand{"复位", "AT+RST", false, term::LineEnd::CrLf}));
  EXPECT_TRUE(static_cast<QCheckBox*>(find(IDC_SEND_ON_ENTER))->isChecked());
  EXPECT_FALSE(static_cast<QCheckBox*>(find(IDC_SEND_HEX))->isChecked());
  EXPECT_FALSE(static_cast<QCheckBox*>(find(IDC_TIMED_SEND))->isChecked());  // never at a start
  EXPECT_EQ(static_cast<QLineEdit*>(find(IDC_TIMED_SEND_PERIOD))->text(), "250");
  EXPECT_EQ(static_cast<QComboBox*>(find(IDC_LINE_END))->currentIndex(), 3);
  dlg->DestroyWindow();
  std::filesystem::remove_all(base);
}

}  // namespace

namespace {

// 添加网络端口 from the window's context menu: the toolkit's line box asks for the address,
// a text that is none is refused and asked again as typed, and the port is listed and chosen.
TEST(QtWindowNetPorts, TheMenuAsksForTheAddressAndListsThePort) {
  EnsureQt();
  serial::FakeSerial fake;
  fake.available = {3};
  serial::net::WithNetPorts layer(fake);
  CTarvoDlg dlg(layer);
  QDialog* window = Shown(dlg);
  ASSERT_NE(window, nullptr);
  QAction* add = MenuItem(window, kAddNetPortMenuText);
  ASSERT_NE(add, nullptr);
  EXPECT_FALSE(add->isCheckable());

  // The answers, one modal box after the other: a bad address, the notice, a good one.
  const std::string url = "socket://127.0.0.1:4001";
  std::vector<std::string> seen;
  const ModalAnswers answers(
      {TypeOrAccept("socket://127.0.0.1", seen), TypeOrAccept("", seen), TypeOrAccept(url, seen)});
  add->trigger();
  EXPECT_TRUE(answers.done());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"input rfc2217://", "notice", "input socket://127.0.0.1"}));
  auto* port = window->findChild<QComboBox*>(QString::number(IDC_PORT));
  ASSERT_EQ(port->count(), 2);
  EXPECT_TRUE(port->currentText().startsWith(QString::fromStdString(url)));
  EXPECT_TRUE(window->findChild<QPushButton*>(QString::number(IDC_OPEN_PORT))->isEnabled());
  dlg.DestroyWindow();
}

}  // namespace
