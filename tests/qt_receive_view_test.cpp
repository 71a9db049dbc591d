// The receive box's options on the real Qt window, by their controls: the hex view, the time
// stamps, the encodings and the ANSI colours, and the settings that keep them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/qt/byte_text_view.h"
#include "framework/settings.h"
#include "qt_window_fixture.h"
#include "receive_view_support.h"
#include "resources/resource.h"
#include "support.h"

namespace term {
// The options as a failure shows them.
inline void PrintTo(const ShowOptions& o, std::ostream* os) {
  *os << "{hex " << o.hex << ", stamps " << o.stamps << ", encoding "
      << static_cast<int>(o.encoding) << ", colours " << o.colours << "}";
}
}  // namespace term

namespace {

void Press(QWidget* w, int key) {
  w->setFocus();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

class QtReceiveViewTest : public QtWindowTest {
 protected:
  void SetUp() override {
    QtWindowTest::SetUp();
    if (HasFatalFailure()) return;
    Control<QComboBox>(IDC_PORT)->setCurrentIndex(0);
    Control<QPushButton>(IDC_OPEN_PORT)->click();
    ASSERT_TRUE(dlg->m_bPortOpen);
    box = dynamic_cast<fw::qt::ByteTextView*>(Control<QWidget>(IDC_RECEIVED));
    ASSERT_NE(box, nullptr);
  }
  // One receive tick per read, as the timer gives them.
  void Ticks(const std::vector<std::string>& reads) {
    for (const std::string& r : reads) {
      fake.arrivals = {r};
      dlg->Dispatch({fw::kWmTimer, 0, 0, RECEIVE_TIMER_ID});
    }
  }
  QCheckBox* Check(int id) { return Control<QCheckBox>(id); }

  fw::qt::ByteTextView* box = nullptr;
};

TEST_F(QtReceiveViewTest, TheHexViewShowsEveryByteValueAtItsOffset) {
  Check(IDC_HEX_VIEW)->click();
  ASSERT_TRUE(Check(IDC_HEX_VIEW)->isChecked());
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Reads that end inside rows; a zero byte is a byte like any other here.
  Ticks({all.substr(0, 7), all.substr(7, 100), all.substr(107, 143)});
  const std::string text = dlg->GetDlgItemText(IDC_RECEIVED);
  EXPECT_NE(text.find("00000020  20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  | !\"#$%&'()*+,"
                      "-./|\r\n"),
            std::string::npos)
      << text;
  // 250 bytes: 15 rows, and the rest shown as a row of its own once the line is quiet.
  SettleUntil([&] { return BytesShown(dlg->GetDlgItemText(IDC_RECEIVED)).bytes.size() == 250; });
  Ticks({all.substr(250)});
  SettleUntil([&] { return BytesShown(dlg->GetDlgItemText(IDC_RECEIVED)).bytes.size() == 256; });
  const Seen seen = BytesShown(dlg->GetDlgItemText(IDC_RECEIVED));
  EXPECT_EQ(seen.bytes, all);
  std::vector<unsigned long> offsets;
  for (unsigned long at = 0; at < 256; at += 16) offsets.push_back(at);
  offsets.back() = 240;
  offsets.push_back(250);  // the row after the quiet one starts where that one ended
  EXPECT_EQ(seen.offsets, offsets);
  // The received text is as it always was: without its zero byte.
  EXPECT_EQ(dlg->m_strReceived, all.substr(1));
}

TEST_F(QtReceiveViewTest, SwitchingTheHexViewMidStreamLosesAndRepeatsNoByte) {
  std::string stream;
  for (int i = 0; i < 600; ++i) stream += static_cast<char>('a' + i % 26);
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < stream.size(); at += 37) reads.push_back(stream.substr(at, 37));
  const std::vector<std::string> first(reads.begin(), reads.begin() + 3);
  const std::vector<std::string> second(reads.begin() + 3, reads.begin() + 9);
  const std::vector<std::string> third(reads.begin() + 9, reads.end());
  Ticks(first);
  Press(Check(IDC_HEX_VIEW), Qt::Key_Space);  // by the keyboard on, by the mouse off
  ASSERT_TRUE(Check(IDC_HEX_VIEW)->isChecked());
  Ticks(second);
  Check(IDC_HEX_VIEW)->click();
  ASSERT_FALSE(Check(IDC_HEX_VIEW)->isChecked());
  Ticks(third);
  const Seen seen = BytesShown(dlg->GetDlgItemText(IDC_RECEIVED));
  EXPECT_EQ(seen.bytes, stream);
  // The rows count from the stream's start, whichever view showed the bytes before them.
  ASSERT_FALSE(seen.offsets.empty());
  EXPECT_EQ(seen.offsets.front(), 3u * 37u);
  EXPECT_EQ(dlg->m_strReceived, stream);
}

TEST_F(QtReceiveViewTest, ALineOverThreeTicksHasOneStampTakenAtItsFirstByte) {
  VirtualClock clock;
  dlg->m_stampNow = [&] { return clock.Stamp(); };
  Check(IDC_TIME_STAMPS)->click();
  struct Read {
    long long atMs;
    std::string bytes;
  };
  const Read reads[] = {
      {3'723'004, "boot"},
      {3'723'250, " ok, "},
      {3'724'999, "ready\r"},
      {3'725'010, "\n> "},
  };
  for (const Read& r : reads) {
    clock.ms = r.atMs;
    Ticks({r.bytes});
  }
  // The third tick ends the line; the CR LF split between ticks is one line end.
  EXPECT_EQ(dlg->GetDlgItemText(IDC_RECEIVED),
            "[01:02:03.004] boot ok, ready\r\n[01:02:05.010] > ");
  // Drawn later, stamped as read.
  clock.ms += 60'000;
  fw::qt::ProcessEvents();
  EXPECT_EQ(box->PlainText(), QString("[01:02:03.004] boot ok, ready\n[01:02:05.010] > "));
}

struct EncodingRow {
  const char* name;
  int listIndex;  // in the encoding list: GBK, UTF-8, raw
  std::vector<std::string> reads;
  const char* afterFirst;  // UTF-8, as the box shows it
  const char* atEnd;
};

class QtEncodings : public QtReceiveViewTest, public ::testing::WithParamInterface<EncodingRow> {};

TEST_P(QtEncodings, ShowACharacterSplitAcrossReadsWholeInEach) {
  const EncodingRow& row = GetParam();
  auto* list = Control<QComboBox>(IDC_ENCODING);
  ASSERT_EQ(list->currentIndex(), 0);
  for (int i = 0; i < row.listIndex; ++i) Press(list, Qt::Key_Down);
  ASSERT_EQ(list->currentIndex(), row.listIndex);
  Ticks({row.reads.front()});
  EXPECT_EQ(box->PlainText(), QString::fromUtf8(row.afterFirst));
  Ticks(std::vector<std::string>(row.reads.begin() + 1, row.reads.end()));
  EXPECT_EQ(box->PlainText(), QString::fromUtf8(row.atEnd));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QtEncodings,
    ::testing::Values(
        // "串" is B4 AE in code page 936 and E4 B8 B2 in UTF-8; "😀" F0 9F 98 80.
        EncodingRow{"Gbk",
                    0,
                    {"A\xB4",
                     "\xAE"
                     "b"},
                    "A",
                    "A\xE4\xB8\xB2"
                    "b"},
        EncodingRow{"Utf8",
                    1,
                    {"A\xE4\xB8",
                     "\xB2"
                     "b"},
                    "A",
                    "A\xE4\xB8\xB2"
                    "b"},
        EncodingRow{"Utf8FourBytes", 1, {"\xF0\x9F", "\x98", "\x80!"}, "", "\xF0\x9F\x98\x80!"},
        // A sequence broken off: each of its bytes stands for a character that is not there.
        EncodingRow{"Utf8Broken", 1, {"\xE4\xB8", "x"}, "", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        EncodingRow{"Raw",
                    2,
                    {std::string("A\xB4\x00", 3), "\xAE\r\nz\\"},
                    "A\\xB4\\x00",
                    "A\\xB4\\x00\\xAE\\x0D\\x0A\nz\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels of `image` near the colour `c`.
int PixelsNear(const QImage& image, QColor c) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
              std::abs(p.blue() - c.blue()) <
          60)
        ++count;
    }
  return count;
}

TEST_F(QtReceiveViewTest, SgrColoursColourTheTextAndOtherSequencesLeaveNoLitter) {
  const std::vector<std::string> reads = {"\x1B[31mred\x1B[", "0m plain \x1B[1;9",
                                          "2mbold\x1B[2Jx\x1B]0;title\a\x1B[m end\r\n"};
  Press(Check(IDC_COLOURS), Qt::Key_Space);
  ASSERT_TRUE(Check(IDC_COLOURS)->isChecked());
  Ticks(reads);
  EXPECT_EQ(box->PlainText(), "red plain boldx end\n");
  struct Styled {
    std::size_t offset;
    int foreground;
    bool bold;
  };
  const Styled expected[] = {{0, 1, false},
                             {2, 1, false},
                             {3, fw::kBoxColour, false},
                             {10, 10, true},
                             {14, 10, true},
                             {15, fw::kBoxColour, false},
                             {18, fw::kBoxColour, false}};
  for (const Styled& e : expected) {
    const fw::TextRun run = box->RunAt(e.offset);
    EXPECT_EQ(run.foreground, e.foreground) << e.offset;
    EXPECT_EQ(run.bold, e.bold) << e.offset;
  }
  const fw::Rgb red = fw::TerminalColour(1), green = fw::TerminalColour(10);
  const QImage drawn = box->viewport()->grab().toImage();
  EXPECT_GT(PixelsNear(drawn, QColor(red.r, red.g, red.b)), 5);
  EXPECT_GT(PixelsNear(drawn, QColor(green.r, green.g, green.b)), 5);

  // Off, the sequences are text as they always were.
  Check(IDC_COLOURS)->click();
  Ticks({"\x1B[31mred"});
  EXPECT_TRUE(box->PlainText().endsWith(QString("\x1B[31mred"))) << box->PlainText().toStdString();
  EXPECT_EQ(box->RunAt(dlg->m_strShown.size() - 1).foreground, fw::kBoxColour);
}

// Every option is found as it was left at the next start, and off again once switched off.
TEST(QtReceiveViewSettings, TheOptionsAreFoundAtTheNextStart) {
  EnsureQt();
  const std::string base = TestTempPath(".config");
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  const auto store = fw::UserSettingsStore("Tarvo");
  serial::FakeSerial fake;
  fake.available = {3};
  auto start = [&] { return ShownOnStore(fake, store.get()); };
  auto check = [](int id) { return VisibleDialog()->findChild<QCheckBox*>(QString::number(id)); };
  auto list = [] { return VisibleDialog()->findChild<QComboBox*>(QString::number(IDC_ENCODING)); };
  const int checks[] = {IDC_HEX_VIEW, IDC_TIME_STAMPS, IDC_COLOURS};
  auto dlg = start();
  for (int id : checks) EXPECT_FALSE(check(id)->isChecked()) << id;
  EXPECT_EQ(list()->currentText(), "GBK");
  for (int id : checks) check(id)->click();
  Press(list(), Qt::Key_Down);
  dlg->DestroyWindow();

  dlg = start();
  for (int id : checks) EXPECT_TRUE(check(id)->isChecked()) << id;
  EXPECT_EQ(list()->currentText(), "UTF-8");
  EXPECT_EQ(dlg->m_view.Options(),
            (term::ShowOptions{true, true, term::ShownEncoding::Utf8, true}));
  for (int id : checks) check(id)->click();
  Press(list(), Qt::Key_Down);
  Press(list(), Qt::Key_Down);
  dlg->DestroyWindow();

  dlg = start();
  for (int id : checks) EXPECT_FALSE(check(id)->isChecked()) << id;
  EXPECT_EQ(list()->currentText(), QString::fromUtf8("\xE5\x8E\x9F\xE5\xA7\x8B"));  // 原始
  dlg->DestroyWindow();
  std::filesystem::remove_all(base);
}

}  // namespace
