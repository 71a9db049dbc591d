#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include "app/tarvo_dlg.h"
#include "framework/qt/byte_text_view.h"
#include "framework/qt/qt_host.h"
#include "resources/resource.h"
#include "resources/resources.h"
#include "serial/fake_serial.h"
#include "support.h"
#include "system/codec.h"
#include "tools/virtual_board.h"

namespace {

void EnsureQt() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  fw::qt::Install(argc, argv);
}

// Runs the window's events until `done` holds, for at most five seconds: the receive box
// draws new data a frame or two later, and its scroll bar takes the exact line count once the
// data pauses.
template <class Done>
void SettleUntil(Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    fw::qt::ProcessEvents();
    QThread::msleep(5);
  }
}

// Runs the window's events for a few display frames.
void Settle() {
  int rounds = 0;
  SettleUntil([&] { return ++rounds > 20; });
}

// The receive box's scroll bar spans its lines.
bool BarSpans(QScrollBar* bar, std::size_t lines) {
  return static_cast<std::size_t>(bar->maximum() + bar->pageStep()) == lines;
}

// The window the program shows; null when none is up.
QDialog* VisibleDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

class QtWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureQt(); }
  void SetUp() override {
    fake.available = {3};
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->Create();
    dlg->Host().Show();
    fw::qt::ProcessEvents();
    window = VisibleDialog();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { dlg->DestroyWindow(); }

  template <class W>
  W* Control(int id) {
    return window->findChild<W*>(QString::number(id));
  }

  serial::FakeSerial fake;
  std::unique_ptr<CTarvoDlg> dlg;
  QDialog* window = nullptr;
};

TEST_F(QtWindowTest, WindowFollowsTheTemplate) {
  EXPECT_EQ(window->windowTitle(), "Tarvo");
  const auto& tmpl = res::MainDialogTemplate();
  QFontMetrics fm(window->font());
  const int baseX =
      (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  const int baseY = fm.height();
  EXPECT_EQ(window->size(), QSize(fw::DluToPixelsX(315, baseX), fw::DluToPixelsY(334, baseY)));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // fixed size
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
    if (c.id >= 0 && c.kind != fw::ControlKind::ProgressBar && c.id != IDC_OPEN_PORT)
      expected.push_back(c.id);
  ASSERT_FALSE(Control<QPushButton>(IDC_OPEN_PORT)->isEnabled() && fake.available.empty());
  // Port 3 was listed at start, so the open button is enabled and in the chain too.
  expected.insert(expected.begin() + 5, IDC_OPEN_PORT);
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
  EXPECT_EQ(baud->count(), 9);
  EXPECT_EQ(baud->currentText(), "115200");
  EXPECT_EQ(Control<QComboBox>(IDC_STOP_BITS)->currentText(), "1");
  EXPECT_EQ(Control<QComboBox>(IDC_DATA_BITS)->currentText(), "8");
  EXPECT_EQ(Control<QComboBox>(IDC_PARITY)->currentText(), QString::fromUtf8("\xE6\x97\xA0"));
  EXPECT_EQ(Control<QComboBox>(IDC_PARITY)->count(), 3);
  // The start-up focus listed the ports.
  EXPECT_EQ(Control<QComboBox>(IDC_PORT)->count(), 1);
  EXPECT_EQ(Control<QComboBox>(IDC_PORT)->currentIndex(), -1);
  EXPECT_TRUE(Control<QPushButton>(IDC_OPEN_PORT)->isEnabled());
  auto* bar = Control<QProgressBar>(IDC_PROGRESS);
  EXPECT_EQ(bar->maximum(), 1000);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(QtWindowTest, AButtonClickReachesItsHandler) {
  Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX)->setPlainText("hello");
  Control<QPushButton>(IDC_CLEAR_SEND_TEXT)->click();
  EXPECT_EQ(Control<QPlainTextEdit>(IDC_SEND_TEXT_BOX)->toPlainText(), "");
}

}  // namespace

namespace {

TEST_F(QtWindowTest, ThePortListIsListedAgainWheneverItGainsTheFocus) {
  const int atStart = fake.CountOf("SerialOpen");
  EXPECT_EQ(atStart, 255);
  auto* port = Control<QComboBox>(IDC_PORT);
  port->setCurrentIndex(0);
  Control<QWidget>(IDC_BAUD)->setFocus(Qt::TabFocusReason);
  fw::qt::ProcessEvents();
  port->setFocus(Qt::BacktabFocusReason);
  fw::qt::ProcessEvents();
  EXPECT_EQ(fake.CountOf("SerialOpen"), 2 * 255);
  EXPECT_EQ(port->currentIndex(), -1);  // the choice is cleared
  // The list's own drop-down handing the focus back is no new gain.
  port->setFocus(Qt::PopupFocusReason);
  Control<QWidget>(IDC_BAUD)->setFocus(Qt::PopupFocusReason);
  port->setFocus(Qt::PopupFocusReason);
  fw::qt::ProcessEvents();
  EXPECT_EQ(fake.CountOf("SerialOpen"), 2 * 255);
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

TEST(QtWindowDownload, ADownloadDrivenThroughTheButtonsReachesTheBoard) {
  EnsureQt();
  const auto board = QuietBoard();
  serial::AddUserPort(board->path());
  const std::string image(700, 'x');
  const TempFile file(".bin");
  const std::string& path = file.path();
  WriteFile(path, image);

  CTarvoDlg dlg(serial::SystemLibrary());
  dlg.Create();
  dlg.Host().Show();
  fw::qt::ProcessEvents();
  QDialog* window = VisibleDialog();
  ASSERT_NE(window, nullptr);
  auto control = [&](int id) { return window->findChild<QWidget*>(QString::number(id)); };

  auto* ports = static_cast<QComboBox*>(control(IDC_PORT));
  const int index = ports->findText(QString::fromStdString(board->path()));
  ASSERT_GE(index, 0);
  ports->setCurrentIndex(index);
  static_cast<QPushButton*>(control(IDC_OPEN_PORT))->click();
  ASSERT_TRUE(dlg.m_bPortOpen);
  // The choice as the file dialog would leave it.
  dlg.m_bFileChosen = true;
  dlg.m_firmwareFile = path;
  static_cast<QPushButton*>(control(IDC_START_DOWNLOAD))->click();

  EXPECT_EQ(board->lastImage(), image);
  auto* log = static_cast<QPlainTextEdit*>(control(IDC_PROMPT));
  EXPECT_TRUE(log->toPlainText().contains("iap_jump_app"));
  EXPECT_EQ(dlg.GetDlgItemText(IDC_PROMPT), dlg.m_strPrompt);
  EXPECT_EQ(static_cast<QProgressBar*>(control(IDC_PROGRESS))->value(), 0);
  dlg.DestroyWindow();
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
  // In an editable multi-line box Enter is a line break.
  box->setFocus();
  Press(box, Qt::Key_Return);
  EXPECT_EQ(box->toPlainText(), "\n");
  Press(window, Qt::Key_Escape);
  fw::qt::ProcessEvents();
  EXPECT_FALSE(window->isVisible());
}

}  // namespace

namespace {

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

}  // namespace

namespace {

void PostClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                 Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Clicks made while a download blocks the window are dropped: afterwards no second download
// starts, and the window takes clicks again.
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
       {"x" + kSmile.substr(0, 1), kSmile.substr(1) + "y"},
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
      {"empty update", {"ab", std::string("\0cd", 3), "e"}, {"ab", "ab", "abe"}},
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
