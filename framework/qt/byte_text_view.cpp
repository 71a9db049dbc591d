/*
 * Shows read-only GB-encoded text that may still be growing, decoding and laying out lines only as
 * they are drawn, measured or asked for. A line index turns line numbers into byte offsets; each
 * line in use has a shape, cut on demand into segments that hold the text layouts. Positions are a
 * line and a column of decoded characters, and mouse and keys turn them into the anchor and caret
 * of the selection. New data extends the index and posts one frame event, whose handler sets the
 * scroll bars first and then repaints what changed.
 */
#include "framework/qt/byte_text_view.h"

#include "framework/qt/blank_glyphs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "system/codec.h"

namespace fw::qt {
namespace {

// One line start in this many is kept, or the first after this many bytes: finding a line
// never scans more than that.
constexpr std::size_t kLinesPerMark = 128;
constexpr std::size_t kBytesPerMark = 16 * 1024;
// A long line is laid out in runs of about this many bytes.
constexpr std::size_t kSegmentBytes = 1024;
// The space around the text, as in the toolkit's own text boxes.
constexpr int kMargin = 4;
// Serves as the width of an unwrapped layout line. LineLength multiplies it by 1000 to get an x
// that no line is expected to reach.
constexpr qreal kNoWidthLimit = 1e6;
// How long the data must pause before the scroll bar takes the exact line count.
constexpr int kBarSettleMs = 100;

// The first line end at or after `from` and before `limit`: its offset, and its length in
// `length` (2 for CR LF). `limit` when there is none.
std::size_t NextBreak(std::string_view text, std::size_t from, std::size_t limit,
                      std::size_t& length) {
  const char* p = text.data();
  for (std::size_t i = from; i < limit; ++i) {
    if (p[i] == '\n') {
      length = 1;
      return i;
    }
    if (p[i] == '\r') {
      // The look at the next byte goes by the size of the text, not by `limit`. In "a\r\nb" the
      // break is at 1 with length 2, so the next line starts at 3; taken as two breaks, it would
      // add an empty line.
      length = i + 1 < text.size() && p[i + 1] == '\n' ? 2 : 1;
      return i;
    }
  }
  // A length of 0 is how a caller tells "no line end" from a line end found.
  length = 0;
  return limit;
}

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The colours of the bytes from `begin` to `end` of `text`, as formats of their decoded
// characters.
void AddColours(std::string_view text, std::span<const TextRun> runs, std::size_t begin,
                std::size_t end, QList<QTextLayout::FormatRange>& formats) {
  if (runs.empty()) return;
  // Finds the first run that starts after `begin`; the one before it governs `begin` itself. With
  // runs at 0, 10 and 50 and a call for 20 to 60, the style starts as that of 10 and changes at
  // 50. Before the first run the default style holds.
  auto run = std::upper_bound(runs.begin(), runs.end(), begin,
                              [](std::size_t at, const TextRun& r) { return at < r.offset; });
  TextRun style = run == runs.begin() ? TextRun{} : *(run - 1);
  // Runs start where a sequence ended, at a character's edge: each stretch decodes alone.
  int col = 0;
  for (std::size_t from = begin; from < end;) {
    const std::size_t to = run == runs.end() ? end : std::min<std::size_t>(run->offset, end);
    // Format ranges count decoded characters, not bytes, so each stretch is decoded just to learn
    // its length: a double-byte character moves `from` by two but `col` by one.
    const int chars =
        static_cast<int>(FromUtf8(sys::GbToUtf8(text.substr(from, to - from))).size());
    if (chars > 0 &&
        (style.foreground != kBoxColour || style.background != kBoxColour || style.bold)) {
      QTextCharFormat f;
      const auto colour = [](int index) {
        const Rgb c = TerminalColour(index);
        return QColor(c.r, c.g, c.b);
      };
      if (style.foreground != kBoxColour) f.setForeground(colour(style.foreground));
      if (style.background != kBoxColour) f.setBackground(colour(style.background));
      if (style.bold) f.setFontWeight(QFont::Bold);
      formats.append({col, chars, f});
    }
    col += chars;
    from = to;
    // Two runs at one offset make an empty stretch, which adds no format, and the later run then
    // holds. The search above settles such a tie the same way.
    if (run != runs.end() && run->offset <= from) style = *run++;
  }
}

}  // namespace

void LineIndex::Reset() {
  marks_.assign(1, {0, 0});
  lines_ = 1;
  lastStart_ = 0;
  end_ = 0;
  heldCr_ = false;
  longest_ = 0;
}

// Reads on from where the last call stopped, so the bytes before end_ must be the ones already
// scanned. Repeated calls on a growing text cost only the new bytes.
void LineIndex::Extend(std::string_view text) {
  std::size_t i = end_;
  while (i < text.size()) {
    std::size_t length = 0;
    const std::size_t at = NextBreak(text, i, text.size(), length);
    if (length == 0) {
      i = text.size();
      break;
    }
    if (text[at] == '\r' && at + 1 == text.size()) {
      end_ = at;
      heldCr_ = true;
      return;
    }
    longest_ = std::max(longest_, at - lastStart_);
    i = at + length;
    ++lines_;
    lastStart_ = i;
    const Mark& last = marks_.back();
    // lines_ - 1 is the line that has just begun, at offset `i`. Short lines are marked at 0, 128,
    // 256 and so on; a mark comes sooner when the line starts 16 KB or more after the last one.
    if (lines_ - 1 - last.line >= kLinesPerMark || i - last.offset >= kBytesPerMark)
      marks_.push_back({lines_ - 1, i});
  }
  end_ = i;
  heldCr_ = false;
}

std::string_view LineIndex::Line(std::string_view text, std::size_t n) const {
  // The last line has no end to look for and stops at end_, which leaves out a held CR. A number
  // past the last line gives the last line as well.
  if (n + 1 >= lines_) return text.substr(lastStart_, end_ - lastStart_);
  auto mark = std::upper_bound(marks_.begin(), marks_.end(), n,
                               [](std::size_t line, const Mark& m) { return line < m.line; });
  --mark;
  std::size_t start = mark->offset;
  std::size_t length = 0;
  for (std::size_t line = mark->line; line < n; ++line)
    start = NextBreak(text, start, end_, length) + length;
  const std::size_t stop = NextBreak(text, start, end_, length);
  return text.substr(start, stop - start);
}

ByteTextView::ByteTextView(QWidget* parent) : QAbstractScrollArea(parent) {
  text_ = owned_;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Long lines are not wrapped: they scroll with the caret, and a bar shows where the view
  // stands along the longest.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  verticalScrollBar()->setSingleStep(1);
  // Lets eventFilter see a press or a wheel turn before the bar acts on it.
  verticalScrollBar()->installEventFilter(this);
  SyncScrollBar();
}

ByteTextView::~ByteTextView() = default;

// Drops whatever refers to positions in the old text. It neither indexes the new text nor posts a
// frame; that is left to the caller.
void ByteTextView::Reset() {
  index_.Reset();
  shapes_.clear();
  top_ = 0;
  left_ = 0;
  anchor_ = caret_ = {};
  stickyX_ = -1;
  dragging_ = false;
  changedFrom_ = kNone;
  RepaintAll();
}

void ByteTextView::SetText(std::string_view text) {
  // The runs hold offsets into the text being replaced, so they go with it.
  runs_ = {};
  owned_.assign(text);
  text_ = owned_;
  owning_ = true;
  Reset();
  index_.Extend(text_);
  ScheduleFrame();
}

// The view keeps looking at the caller's bytes, so they must stay alive and unchanged until the
// next call. They may move to another address between calls, because the index and the shapes hold
// offsets. A longer `whole` is taken as the old text with more appended; a shorter one, or one
// that follows SetText, starts over.
void ByteTextView::ShowGrowing(std::string_view whole) {
  if (owning_ || whole.size() < text_.size()) {
    owned_.clear();
    owned_.shrink_to_fit();
    owning_ = false;
    text_ = {};
    Reset();
  }
  const bool grew = whole.size() != text_.size();
  text_ = whole;
  if (!grew) return;
  // What was the last line may gain bytes, so the change starts there, and the count must be read
  // before Extend raises it. The minimum keeps the earliest change when several updates share one
  // frame.
  changedFrom_ = std::min(changedFrom_, index_.LineCount() - 1);
  index_.Extend(text_);
  ScheduleFrame();
}

bool ByteTextView::LineEnded(std::size_t n) const {
  return n + 1 < index_.LineCount() || index_.LastLineEnded();
}

QString ByteTextView::DecodeLine(std::size_t n) const {
  const std::string_view bytes = index_.Line(text_, n);
  if (LineEnded(n)) return FromUtf8(sys::GbToUtf8(bytes));
  // A character still missing its last bytes waits for them.
  sys::GbStreamDecoder decoder;
  return FromUtf8(decoder.Feed(bytes));
}

// Line ends come out as CR LF whatever they were: "a\nb" gives "a\r\nb". The bytes pass through
// the decoder and back, so an unfinished character at the end of a growing text is left out.
std::string ByteTextView::Text() const {
  std::string out;
  for (std::size_t n = 0; n < index_.LineCount(); ++n) {
    if (n > 0) out += "\r\n";
    out += sys::Utf8ToGb(DecodeLine(n).toStdString());
  }
  return out;
}

QString ByteTextView::TextBetween(Pos a, Pos b) const {
  QString out;
  for (std::size_t n = a.line; n <= b.line && a < b; ++n) {
    const QString line = DecodeLine(n);
    const int from = n == a.line ? a.col : 0;
    const int to = n == b.line ? std::min<int>(b.col, static_cast<int>(line.size())) : -1;
    if (n > a.line) out += QLatin1Char('\n');
    out += to < 0 ? line.mid(from) : line.mid(from, to - from);
  }
  return out;
}

QString ByteTextView::PlainText() const {
  return TextBetween({}, {index_.LineCount() - 1, INT_MAX});
}

QString ByteTextView::SelectedText() const {
  // The anchor lies after the caret when the selection was made backwards, so the two are put in
  // order here.
  return TextBetween(std::min(anchor_, caret_), std::max(anchor_, caret_));
}

// Sets the caret without MoveCaret, so the view stays where it is instead of jumping to the end of
// the text.
void ByteTextView::SelectAll() {
  anchor_ = {};
  const std::size_t last = index_.LineCount() - 1;
  caret_ = {last, LineLength(last)};
  RepaintAll();
}

void ByteTextView::Copy() const {
  // With nothing selected the clipboard keeps what it holds.
  if (anchor_ != caret_) QApplication::clipboard()->setText(SelectedText());
}

int ByteTextView::LineHeight() const {
  // 0 means not measured yet; a font change sets it back. The height is a divisor elsewhere, hence
  // at least 1.
  if (lineHeight_ == 0) lineHeight_ = std::max(1, fontMetrics().height());
  return lineHeight_;
}

int ByteTextView::VisibleLines() const {
  // Counts whole lines only: a height of 100 with lines of 16 gives (100 - 4) / 16 = 6. It is at
  // least 1, so a page still moves in a tiny view.
  return std::max(1, (viewport()->height() - kMargin) / LineHeight());
}

int ByteTextView::MaxTop() const {
  const std::size_t lines = index_.LineCount();
  const auto visible = static_cast<std::size_t>(VisibleLines());
  // The subtraction is unsigned, so a text shorter than the view must be caught before it. The
  // scroll bar counts in int, which sets the upper limit.
  return static_cast<int>(std::min<std::size_t>(lines > visible ? lines - visible : 0, INT_MAX));
}

// Changes only top_; the bar and the screen follow in the next frame. Signed arithmetic lets a
// step above the first line be clamped to 0 instead of wrapping round.
void ByteTextView::ScrollLines(long long lines) {
  const long long to =
      std::clamp(static_cast<long long>(top_) + lines, 0LL, static_cast<long long>(MaxTop()));
  if (static_cast<std::size_t>(to) == top_) return;
  top_ = static_cast<std::size_t>(to);
  ScheduleFrame();
}

QEvent::Type ByteTextView::FrameEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

int ByteTextView::DrawingIntervalMs() const {
  const QScreen* s = screen();
  // A screen that reports no usable rate counts as 60 Hz. Two frames are then 2000 / 60, rounded
  // to 33 ms; at 144 Hz they are 14 ms.
  const qreal hz = s && s->refreshRate() > 1 ? s->refreshRate() : 60;
  return std::max(1, static_cast<int>(std::lround(2 * 1000 / hz)));
}

void ByteTextView::ScheduleFrame() {
  // Taken up once the handler that brought the update has ended, with its scrolling.
  if (framePosted_) return;
  // Cleared when the event arrives, so all updates before that share one event.
  framePosted_ = true;
  QCoreApplication::postEvent(this, new QEvent(FrameEventType()));
}

bool ByteTextView::event(QEvent* e) {
  if (e->type() != FrameEventType()) return QAbstractScrollArea::event(e);
  framePosted_ = false;
  // However many updates arrive, the view is drawn at most once every two frames of the
  // screen: text streaming past is followed as closely as anyone can read it, at half the
  // cost of drawing every frame. An update that long after the last drawing is drawn at
  // once, in the wake-up that brought it; one sooner waits for the next update or, when
  // none comes, for a timer.
  const int intervalMs = DrawingIntervalMs();
  // The clock is not valid before the first drawing, which therefore happens at once. A running
  // timer is left alone: at 33 ms, an update 10 ms after a drawing starts it, one at 20 ms changes
  // nothing, and one at 35 ms draws directly and stops it.
  if (!sinceFrame_.isValid() || sinceFrame_.elapsed() >= intervalMs)
    Frame();
  else if (!frameTimer_.isActive())
    frameTimer_.start(intervalMs, Qt::PreciseTimer, this);
  return true;
}

void ByteTextView::Frame() {
  frameTimer_.stop();
  sinceFrame_.restart();
  // Must come before RepaintChanges, since it may lower top_, from which the repaint works out how
  // far the lines moved.
  SyncScrollBar(false);
  RepaintChanges();
}

// Asks the style where the slider would stand for numbers the bar does not have yet, so that
// SyncScrollBar can tell whether setting them would show.
QRect ByteTextView::SliderRect(int maximum, int page, int value) const {
  const QScrollBar* bar = verticalScrollBar();
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.subControls = QStyle::SC_All;
  option.minimum = 0;
  option.maximum = maximum;
  option.pageStep = page;
  option.singleStep = 1;
  option.sliderPosition = option.sliderValue = value;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                      bar);
}

// The longest line's width is taken from its bytes at the font's average width (a double-byte
// character is about two of them wide): measuring every line would lay out the whole text.
// The bar reaches at least as far as the view stands, which the caret may have taken further.
void ByteTextView::SyncSideBar() {
  QScrollBar* bar = horizontalScrollBar();
  const int room = std::max(1, viewport()->width() - 2 * kMargin);
  const qreal estimate =
      static_cast<qreal>(index_.LongestLine()) * fontMetrics().averageCharWidth() + kMargin;
  // With a longest line of 200 bytes at 8 pixels the estimate is 1604; a view 600 wide gives a
  // maximum of 1004. If the caret has taken left_ to 1200, the maximum becomes 1200, so the bar
  // can stand there.
  const qreal widest = std::max(estimate, left_ + room);
  const int maximum = static_cast<int>(std::min<qreal>(std::ceil(widest) - room, INT_MAX / 2));
  const int value = static_cast<int>(std::lround(left_));
  if (bar->maximum() == std::max(0, maximum) && bar->pageStep() == room && bar->value() == value)
    return;
  // Setting the range or the value makes the bar report a scroll. While this flag is set
  // scrollContentsBy ignores it; otherwise a half-set or rounded value would overwrite left_.
  syncing_ = true;
  bar->setRange(0, std::max(0, maximum));
  bar->setPageStep(room);
  bar->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
  bar->setValue(value);
  syncing_ = false;
}

void ByteTextView::SyncScrollBar(bool exact) {
  SyncSideBar();
  QScrollBar* bar = verticalScrollBar();
  const int maximum = MaxTop(), page = VisibleLines();
  // Brings the view back inside the text when there are fewer lines or more room than before.
  top_ = std::min<std::size_t>(top_, static_cast<std::size_t>(maximum));
  const int value = static_cast<int>(top_);
  if (bar->maximum() == maximum && bar->pageStep() == page && bar->value() == value) {
    barTimer_.stop();
    return;
  }
  const QRect slider = SliderRect(maximum, page, value);
  // The bar is also set at once when scrolling becomes possible or stops being so. Each
  // postponement starts the timer afresh, so it fires only after a pause of kBarSettleMs.
  if (!exact && (bar->maximum() > 0) == (maximum > 0) && slider == barSlider_) {
    // Drawing the bar again draws the frames behind it again too. While its slider stays
    // where it is on the screen, the exact numbers wait until the data pauses, or until
    // the user reaches for the bar.
    barTimer_.start(kBarSettleMs, this);
    return;
  }
  barTimer_.stop();
  // As for the side bar, the bar's own reports must not come back as the user's scrolling.
  syncing_ = true;
  bar->setRange(0, maximum);
  bar->setPageStep(page);
  bar->setValue(value);
  syncing_ = false;
  barSlider_ = slider;
}

bool ByteTextView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == verticalScrollBar() &&
      (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel))
    SyncScrollBar(true);
  return QAbstractScrollArea::eventFilter(watched, e);
}

void ByteTextView::RepaintAll() {
  paintedTop_ = kNone;
  viewport()->update();
}

void ByteTextView::RepaintChanges() {
  // Lines that only moved up are moved on the screen as they are; only the lines that
  // changed or came into view are drawn.
  const int lh = LineHeight();
  // Counts the partly visible row at the bottom as well.
  const long long rows = viewport()->height() / lh + 1;
  const long long shift = paintedTop_ == kNone
                              ? rows
                              : static_cast<long long>(paintedTop_) - static_cast<long long>(top_);
  if (left_ != paintedLeft_ || std::abs(shift) >= rows) {
    viewport()->update();
  } else {
    if (shift != 0) {
      viewport()->scroll(0, static_cast<int>(shift * lh));
      viewport()->update(0, 0, viewport()->width(), kMargin);  // the margin stays empty
    }
    if (changedFrom_ != kNone) {
      const long long row =
          std::max(0LL, static_cast<long long>(changedFrom_) - static_cast<long long>(top_));
      if (row < rows) {
        const int y = kMargin + static_cast<int>(row) * lh;
        viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
      }
    }
  }
  paintedTop_ = top_;
  paintedLeft_ = left_;
  changedFrom_ = kNone;
}

void ByteTextView::timerEvent(QTimerEvent* e) {
  if (e->timerId() == frameTimer_.timerId()) {
    Frame();
  } else if (e->timerId() == barTimer_.timerId()) {
    barTimer_.stop();
    SyncScrollBar(true);
  } else if (e->timerId() == blinkTimer_.timerId()) {
    caretOn_ = !caretOn_;
    const long long row = static_cast<long long>(caret_.line) - static_cast<long long>(top_);
    // Only a strip three pixels wide around the caret is drawn again, so blinking does not redraw
    // the text. The row after the last whole one may be partly visible and is included.
    if (row >= 0 && row <= VisibleLines()) {
      const int x = kMargin + static_cast<int>(XOf(caret_) - left_);
      viewport()->update(x - 1, kMargin + static_cast<int>(row) * LineHeight(), 3, LineHeight());
    }
  } else {
    QAbstractScrollArea::timerEvent(e);
  }
}

void ByteTextView::scrollContentsBy(int dx, int) {
  if (syncing_) return;
  top_ = static_cast<std::size_t>(verticalScrollBar()->value());
  // left_ may hold a fraction that the bar has rounded away, so purely vertical scrolling leaves
  // it as it is.
  if (dx != 0) left_ = horizontalScrollBar()->value();
  RepaintAll();
}

void ByteTextView::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // An empty rectangle matches no real slider, so the bar takes its new numbers now instead of
  // waiting.
  barSlider_ = QRect();
  SyncScrollBar();
  RepaintAll();
}

// Finds or creates the shape of line `n` and brings it up to date with the text, without cutting
// new segments; that is left to CutSegment.
ByteTextView::Shape& ByteTextView::ShapeOf(std::size_t n) {
  Shape& s = shapes_[n];
  // A line that has its end never changes again.
  if (s.ended) return s;
  const std::string_view line = index_.Line(text_, n);
  // Kept as an offset, because a growing text may be at another address by the next call.
  s.begin = static_cast<std::size_t>(line.data() - text_.data());
  const std::size_t bytes = line.size();
  const bool ended = LineEnded(n);
  // A line of 2500 bytes has segments ending at 1024, 2048 and 2500, when no character straddles a
  // cut. If it grows to 3000, only the third is dropped, and the next cut starts at 2048.
  if (s.bytes != bytes || s.ended != ended) {
    // The line grew or got its end: only the run that reached its end is cut again.
    if (!s.segments.empty() && s.segments.back().atLineEnd) s.segments.pop_back();
    s.bytes = bytes;
    s.ended = ended;
    s.done = false;
  }
  return s;
}

// Adds the next segment of the line and returns true, or returns false when there is nothing more
// to cut for now.
bool ByteTextView::CutSegment(Shape& s) {
  if (s.done) return false;
  const std::string_view line = text_.substr(s.begin, s.bytes);
  const std::size_t from = s.segments.empty() ? 0 : s.segments.back().end;
  const std::string_view piece = line.substr(from, kSegmentBytes);
  sys::GbStreamDecoder decoder;
  std::string utf8 = decoder.Feed(piece);
  // A piece may stop in the middle of a character. If the last of 1024 bytes only begins one,
  // `used` is 1023 and the next segment starts with that byte, so every segment begins at a
  // character's edge.
  std::size_t used = piece.size() - decoder.Pending();
  const bool atEnd = from + piece.size() == line.size();
  // The line is complete, so no bytes can follow to finish the character: what is left is decoded
  // as it stands.
  if (atEnd && s.ended && used < piece.size()) {
    utf8 += sys::GbToUtf8(piece.substr(used));
    used = piece.size();
  }
  if (atEnd) s.done = true;
  // Happens for an empty line, and for a growing line that so far holds only part of a character.
  // The line then gains no segment, and `done` stays set until ShapeOf sees it change.
  if (used == 0) return false;
  Segment seg;
  seg.begin = from;
  seg.end = from + used;
  seg.atLineEnd = atEnd;
  // Column and x are the totals of the segments before this one, so they must be read before it is
  // added.
  seg.col = s.Chars();
  seg.x = s.Width();
  seg.text = FromUtf8(utf8);
  seg.chars = static_cast<int>(seg.text.size());
  Lay(s, seg);
  seg.width = seg.layout->lineAt(0).horizontalAdvance();
  s.segments.push_back(std::move(seg));
  return true;
}

void ByteTextView::Lay(const Shape& s, Segment& seg) {
  if (seg.layout) return;
  // TrimShapes dropped the text but kept the bounds. They lie at character edges, so decoding
  // these bytes alone gives the same characters, and the recorded column and width still fit.
  if (seg.text.isNull() && seg.end > seg.begin) {
    const std::string_view bytes = text_.substr(s.begin + seg.begin, seg.end - seg.begin);
    seg.text = FromUtf8(sys::GbToUtf8(bytes));
  }
  seg.layout = std::make_unique<QTextLayout>(seg.text, font());
  // Characters the face claims but draws blank ("℃") are set in a face that draws them.
  if (!blankGlyphs_) blankGlyphs_ = std::make_unique<BlankGlyphs>(font());
  QList<QTextLayout::FormatRange> formats = blankGlyphs_->Formats(seg.text);
  AddColours(text_, runs_, s.begin + seg.begin, s.begin + seg.end, formats);
  if (!formats.isEmpty()) seg.layout->setFormats(formats);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(80);  // the toolkit's text boxes' own default
  seg.layout->setTextOption(option);
  seg.layout->setCacheEnabled(true);
  seg.layout->beginLayout();
  QTextLine line = seg.layout->createLine();
  line.setLineWidth(kNoWidthLimit);
  seg.layout->endLayout();
}

// The last run that starts at or before `offset`; the default style when there is none. For runs
// at 0 and 10, offset 10 belongs to the second.
TextRun ByteTextView::RunAt(std::size_t offset) const {
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), offset,
                       [](std::size_t at, const TextRun& r) { return at < r.offset; });
  return after == runs_.begin() ? TextRun{} : *(after - 1);
}

// Cuts segments until the line reaches past both `x` and `col`, or has no more. A caller passes -1
// for the one it does not care about, since width and character count are never below 0.
ByteTextView::Shape& ByteTextView::ShapeUntil(std::size_t n, qreal x, int col) {
  Shape& s = ShapeOf(n);
  while ((s.Width() <= x || s.Chars() <= col) && CutSegment(s)) {
  }
  return s;
}

// A column on the edge between two segments belongs to the later one: with segments of 500 and 400
// characters, 500 is the start of the second. Columns past the end give the last segment, and only
// a line without segments gives null.
ByteTextView::Segment* ByteTextView::SegmentAtCol(Shape& s, int col) {
  for (auto& seg : s.segments)
    if (col < seg.col + seg.chars || &seg == &s.segments.back()) return &seg;
  return nullptr;
}

int ByteTextView::LineLength(std::size_t n) {
  // Neither limit is meant to be reached, so this cuts the whole line, which costs time on a very
  // long one.
  return ShapeUntil(n, kNoWidthLimit * 1e3, INT_MAX).Chars();
}

// Measured from the start of the text, without the margin or the sideways scroll. A line without
// segments gives 0.
qreal ByteTextView::XOf(Pos p) {
  Shape& s = ShapeUntil(p.line, -1, p.col);
  Segment* seg = SegmentAtCol(s, p.col);
  if (!seg) return 0;
  Lay(s, *seg);
  return seg->x + seg->layout->lineAt(0).cursorToX(std::min(p.col - seg->col, seg->chars));
}

ByteTextView::Pos ByteTextView::HitTest(QPoint at) {
  // Rounding must go down, not towards zero: at y = 0 the quotient is a negative fraction, which
  // has to mean the row above. That lets a drag over the top edge reach earlier lines.
  const auto row = static_cast<long long>(std::floor(double(at.y() - kMargin) / LineHeight()));
  const long long line = std::clamp(static_cast<long long>(top_) + row, 0LL,
                                    static_cast<long long>(index_.LineCount()) - 1);
  return AtX(static_cast<std::size_t>(line), at.x() - kMargin + left_);
}

// Left of the text gives column 0, and right of the line's last character gives its end.
ByteTextView::Pos ByteTextView::AtX(std::size_t line, qreal x) {
  Shape& s = ShapeUntil(line, x, -1);
  Pos p{line, 0};
  if (x <= 0) return p;
  for (auto& seg : s.segments) {
    if (x < seg.x + seg.width) {
      Lay(s, seg);
      p.col = seg.col + seg.layout->lineAt(0).xToCursor(x - seg.x);
      return p;
    }
  }
  p.col = s.Chars();
  return p;
}

ByteTextView::Pos ByteTextView::Step(Pos p, int direction) {
  if (direction < 0) {
    if (p.col == 0) return p.line == 0 ? p : Pos{p.line - 1, LineLength(p.line - 1)};
    Shape& s = ShapeUntil(p.line, -1, p.col);
    // Looks up the character before the caret: at column 500, on the edge of two segments, that
    // character is in the earlier one. The layout then steps back by a whole character, even one
    // stored as two units.
    Segment* seg = SegmentAtCol(s, p.col - 1);
    Lay(s, *seg);
    return {p.line, seg->col + seg->layout->previousCursorPosition(p.col - seg->col)};
  }
  // At the end of a line the step goes to the start of the next; at the end of the text the caret
  // stays put.
  if (p.col >= LineLength(p.line)) return p.line + 1 < index_.LineCount() ? Pos{p.line + 1, 0} : p;
  Shape& s = ShapeUntil(p.line, -1, p.col);
  Segment* seg = SegmentAtCol(s, p.col);
  Lay(s, *seg);
  return {p.line, seg->col + seg->layout->nextCursorPosition(p.col - seg->col)};
}

// In "ab  cd" a step forward from 0 finds the boundary at 2 and passes the spaces to 4. A step
// back from 4 passes them to 2 and then finds 0. At a line's edge it becomes a plain Step onto the
// neighbouring line.
ByteTextView::Pos ByteTextView::WordStep(Pos p, int direction) {
  const QString line = DecodeLine(p.line);
  const int length = static_cast<int>(line.size());
  if ((direction > 0 && p.col >= length) || (direction < 0 && p.col == 0))
    return Step(p, direction);
  // To the start of the next word or of this one, passing over the spaces between.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
  qsizetype at = p.col;
  if (direction > 0) {
    finder.setPosition(at);
    const qsizetype next = finder.toNextBoundary();
    at = next < 0 ? length : next;
    while (at < length && line.at(at).isSpace()) ++at;
  } else {
    while (at > 0 && line.at(at - 1).isSpace()) --at;
    if (at > 0) {
      finder.setPosition(at);
      at = std::max<qsizetype>(0, finder.toPreviousBoundary());
    }
  }
  return {p.line, static_cast<int>(at)};
}

// Without `extend` the anchor follows, which clears the selection. `keepX` is for vertical moves;
// any other move forgets the x they aim for.
void ByteTextView::MoveCaret(Pos to, bool extend, bool keepX) {
  caret_ = to;
  if (!extend) anchor_ = to;
  if (!keepX) stickyX_ = -1;
  EnsureCaretVisible();
  RestartBlink();
  RepaintAll();
}

void ByteTextView::EnsureCaretVisible() {
  const int visible = VisibleLines();
  if (caret_.line < top_)
    top_ = caret_.line;
  else if (caret_.line >= top_ + static_cast<std::size_t>(visible))
    top_ = caret_.line - static_cast<std::size_t>(visible) + 1;
  // Scrolling sideways leaves some text visible beyond the caret. In a room of 400 from left_ 0, a
  // caret at 500 sets left_ to 200 and so stands at 300. Going left, it ends up a quarter of the
  // room from the edge, or nearer at the line's start.
  const qreal x = XOf(caret_);
  const qreal room = std::max(1, viewport()->width() - 2 * kMargin);
  if (x < left_)
    left_ = std::max<qreal>(0, x - room / 4);
  else if (x > left_ + room)
    left_ = x - room * 3 / 4;
  SyncScrollBar();
}

void ByteTextView::RestartBlink() {
  // The caret shows at once after a move instead of vanishing in mid-blink. The flash time covers
  // on and off together, hence the half; at 0 or less the caret stays lit.
  caretOn_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (hasFocus() && flash > 0)
    blinkTimer_.start(flash / 2, this);
  else
    blinkTimer_.stop();
}

void ByteTextView::TrimShapes() {
  // Lines and runs out of view keep only their sizes; the next paint near them lays them
  // out again.
  const std::size_t keepFrom = top_ > 2 ? top_ - 2 : 0;
  const std::size_t keepTo = top_ + static_cast<std::size_t>(VisibleLines()) + 2;
  for (auto it = shapes_.begin(); it != shapes_.end();) {
    if (it->first < keepFrom || it->first > keepTo) {
      it = shapes_.erase(it);
      continue;
    }
    // Layouts are kept for one view width on either side. The segments themselves remain, with
    // their columns, positions and widths, so the line need not be cut again.
    for (Segment& seg : it->second.segments)
      if (seg.x + seg.width < left_ - viewport()->width() ||
          seg.x > left_ + 2 * viewport()->width()) {
        seg.layout.reset();
        seg.text = QString();
      }
    ++it;
  }
}

void ByteTextView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  const QPalette& pal = palette();
  p.setPen(pal.color(QPalette::Text));
  const int lh = LineHeight();
  const qreal right = left_ + viewport()->width();
  const Pos a = std::min(anchor_, caret_), b = std::max(anchor_, caret_);
  QTextCharFormat selected;
  selected.setBackground(pal.brush(QPalette::Highlight));
  selected.setForeground(pal.brush(QPalette::HighlightedText));
  const QRect area = e->rect();
  const long long firstRow =
      std::max(0LL, static_cast<long long>(std::floor(double(area.top() - kMargin) / lh)));
  const long long lastRow = (area.bottom() - kMargin) / lh;
  for (long long row = firstRow; row <= lastRow; ++row) {
    const std::size_t n = static_cast<std::size_t>(static_cast<long long>(top_) + row);
    if (n >= index_.LineCount()) break;
    const qreal y = kMargin + static_cast<qreal>(row * lh);
    Shape& s = ShapeUntil(n, right, -1);
    const int selFrom = n < a.line || n > b.line ? INT_MAX : (n == a.line ? a.col : 0);
    const int selTo = n == b.line ? b.col : INT_MAX;
    for (Segment& seg : s.segments) {
      // Skipping comes before Lay, so segments out of sight are not laid out again just to be
      // passed over.
      if (seg.x + seg.width < left_ || seg.x > right) continue;
      Lay(s, seg);
      QList<QTextLayout::FormatRange> ranges;
      // Cut to this segment and then made relative to it: columns 450 to 600 in a segment covering
      // 500 to 900 become start 0, length 100.
      const int from = std::max(selFrom, seg.col), to = std::min(selTo, seg.col + seg.chars);
      if (a != b && from < to) ranges.append({from - seg.col, to - from, selected});
      seg.layout->draw(&p, QPointF(kMargin + seg.x - left_, y), ranges);
    }
    // A selected line end shows as a narrow block after the line.
    if (a != b && n >= a.line && n < b.line && s.done && s.Width() <= right)
      p.fillRect(QRectF(kMargin + s.Width() - left_, y, fontMetrics().horizontalAdvance(' '), lh),
                 pal.brush(QPalette::Highlight));
    if (n == caret_.line && hasFocus() && caretOn_) {
      const qreal x = kMargin + XOf(caret_) - left_;
      p.fillRect(QRectF(x, y, 1, lh), pal.brush(QPalette::Text));
    }
  }
  // Comes last because it erases shapes and layouts that the loop above was using.
  TrimShapes();
}

void ByteTextView::keyPressEvent(QKeyEvent* e) {
  const Pos last{index_.LineCount() - 1, 0};
  const int page = VisibleLines();
  auto vertical = [&](long long lines, bool extend) {
    // The first vertical move records the caret's x, and later ones aim for it again, so passing
    // through a short line does not pull the caret to the left for good.
    if (stickyX_ < 0) stickyX_ = XOf(caret_);
    const auto line = static_cast<std::size_t>(std::clamp(
        static_cast<long long>(caret_.line) + lines, 0LL, static_cast<long long>(last.line)));
    // A page moves the view along with the caret.
    if (std::abs(lines) >= page)
      ScrollLines(static_cast<long long>(line) - static_cast<long long>(caret_.line));
    MoveCaret(AtX(line, stickyX_), extend, true);
  };
  struct Move {
    QKeySequence::StandardKey key;
    bool extend;
  };
  // The first entry that matches the key press wins; which keys those are depends on the platform.
  // `extend` marks the variants that keep the anchor.
  static const Move kMoves[] = {
      {QKeySequence::MoveToNextWord, false},        {QKeySequence::SelectNextWord, true},
      {QKeySequence::MoveToPreviousWord, false},    {QKeySequence::SelectPreviousWord, true},
      {QKeySequence::MoveToNextChar, false},        {QKeySequence::SelectNextChar, true},
      {QKeySequence::MoveToPreviousChar, false},    {QKeySequence::SelectPreviousChar, true},
      {QKeySequence::MoveToNextLine, false},        {QKeySequence::SelectNextLine, true},
      {QKeySequence::MoveToPreviousLine, false},    {QKeySequence::SelectPreviousLine, true},
      {QKeySequence::MoveToNextPage, false},        {QKeySequence::SelectNextPage, true},
      {QKeySequence::MoveToPreviousPage, false},    {QKeySequence::SelectPreviousPage, true},
      {QKeySequence::MoveToStartOfLine, false},     {QKeySequence::SelectStartOfLine, true},
      {QKeySequence::MoveToEndOfLine, false},       {QKeySequence::SelectEndOfLine, true},
      {QKeySequence::MoveToStartOfDocument, false}, {QKeySequence::SelectStartOfDocument, true},
      {QKeySequence::MoveToEndOfDocument, false},   {QKeySequence::SelectEndOfDocument, true},
  };
  if (e == QKeySequence::Copy) {
    Copy();
    return;
  }
  if (e == QKeySequence::SelectAll) {
    SelectAll();
    return;
  }
  for (const Move& m : kMoves) {
    if (!e->matches(m.key)) continue;
    switch (m.key) {
      case QKeySequence::MoveToNextChar:
      case QKeySequence::SelectNextChar:
        // With a selection, a plain arrow key goes to its end on that side and clears it, without
        // stepping any further.
        if (!m.extend && anchor_ != caret_)
          MoveCaret(std::max(anchor_, caret_), false);
        else
          MoveCaret(Step(caret_, 1), m.extend);
        break;
      case QKeySequence::MoveToPreviousChar:
      case QKeySequence::SelectPreviousChar:
        if (!m.extend && anchor_ != caret_)
          MoveCaret(std::min(anchor_, caret_), false);
        else
          MoveCaret(Step(caret_, -1), m.extend);
        break;
      case QKeySequence::MoveToNextLine:
      case QKeySequence::SelectNextLine:
        vertical(1, m.extend);
        break;
      case QKeySequence::MoveToPreviousLine:
      case QKeySequence::SelectPreviousLine:
        vertical(-1, m.extend);
        break;
      case QKeySequence::MoveToNextPage:
      case QKeySequence::SelectNextPage:
        vertical(page, m.extend);
        break;
      case QKeySequence::MoveToPreviousPage:
      case QKeySequence::SelectPreviousPage:
        vertical(-page, m.extend);
        break;
      case QKeySequence::MoveToNextWord:
      case QKeySequence::SelectNextWord:
        MoveCaret(WordStep(caret_, 1), m.extend);
        break;
      case QKeySequence::MoveToPreviousWord:
      case QKeySequence::SelectPreviousWord:
        MoveCaret(WordStep(caret_, -1), m.extend);
        break;
      case QKeySequence::MoveToStartOfLine:
      case QKeySequence::SelectStartOfLine:
        MoveCaret({caret_.line, 0}, m.extend);
        break;
      case QKeySequence::MoveToEndOfLine:
      case QKeySequence::SelectEndOfLine:
        MoveCaret({caret_.line, LineLength(caret_.line)}, m.extend);
        break;
      case QKeySequence::MoveToStartOfDocument:
      case QKeySequence::SelectStartOfDocument:
        MoveCaret({}, m.extend);
        break;
      // Of the keys in the table, only the two for the end of the document get here. `last` has
      // column 0, so the line's length must be looked up.
      default:
        MoveCaret({last.line, LineLength(last.line)}, m.extend);
        break;
    }
    return;
  }
  // Enter, Escape and the rest belong to the dialog.
  e->ignore();
}

void ByteTextView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
  dragging_ = true;
  // With Shift held the old anchor stays, and the click extends the selection.
  MoveCaret(HitTest(e->position().toPoint()), e->modifiers() & Qt::ShiftModifier);
}

void ByteTextView::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  MoveCaret(HitTest(e->position().toPoint()), true);
}

void ByteTextView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(e);
  dragging_ = false;
  QClipboard* clipboard = QApplication::clipboard();
  // Where the platform has a separate selection clipboard, as X11 does, selecting by mouse fills
  // it; the ordinary clipboard is not touched.
  if (clipboard->supportsSelection() && anchor_ != caret_)
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void ByteTextView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(e);
  // The word under the pointer.
  const Pos at = HitTest(e->position().toPoint());
  const QString line = DecodeLine(at.line);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, line);
  finder.setPosition(std::min<int>(at.col, static_cast<int>(line.size())));
  // In "ab cd" a click at column 3 is already at the start of a word and stays there; one at 4
  // goes back to 3. The search backwards moves the finder, so it is set to `from` again before
  // looking for the end.
  int from = finder.isAtBoundary() && (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem)
                 ? static_cast<int>(finder.position())
                 : static_cast<int>(finder.toPreviousBoundary());
  finder.setPosition(std::max(from, 0));
  int to = static_cast<int>(finder.toNextBoundary());
  if (from < 0) from = 0;
  if (to < 0) to = static_cast<int>(line.size());
  // The anchor is set first, so that the extending move below selects from there to the end of the
  // word.
  anchor_ = {at.line, from};
  dragging_ = false;
  MoveCaret({at.line, to}, true);
}

void ByteTextView::wheelEvent(QWheelEvent* e) {
  const QPoint delta = e->angleDelta();
  // One notch of the wheel is 120 units and moves three average characters: at 8 pixels each, a
  // delta of -120 adds 24 to left_.
  if (delta.x() != 0 && delta.y() == 0) {
    // A sideways wheel moves along long lines, as far as the view stands in them.
    left_ = std::max<qreal>(0, left_ - delta.x() / 120.0 * fontMetrics().averageCharWidth() * 3);
    SyncSideBar();
    RepaintAll();
    return;
  }
  // The base class hands the turn to the scroll bar, which must have the exact range by then.
  SyncScrollBar(true);
  QAbstractScrollArea::wheelEvent(e);
}

void ByteTextView::contextMenuEvent(QContextMenuEvent* e) {
  // The menu can live on the stack because exec returns only once it is closed. The text after
  // each tab only displays the shortcut; keyPressEvent handles the keys.
  QMenu menu(this);
  // The same entries, in the same words, as the toolkit's own read-only text boxes.
  QAction* copy = menu.addAction(
      QCoreApplication::translate("QWidgetTextControl", "&Copy") + QLatin1Char('\t') +
      QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText));
  copy->setEnabled(anchor_ != caret_);
  connect(copy, &QAction::triggered, this, [this] { Copy(); });
  menu.addSeparator();
  QAction* all = menu.addAction(
      QCoreApplication::translate("QWidgetTextControl", "Select All") + QLatin1Char('\t') +
      QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText));
  all->setEnabled(!text_.empty());
  connect(all, &QAction::triggered, this, [this] { SelectAll(); });
  menu.exec(e->globalPos());
}

void ByteTextView::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  RestartBlink();
  RepaintAll();
}

void ByteTextView::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  blinkTimer_.stop();
  // RestartBlink turns the caret on again when the focus returns.
  caretOn_ = false;
  RepaintAll();
}

void ByteTextView::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    // The fallback faces, the line height and the segments' widths were all taken from the old
    // font. They must go before SyncScrollBar, which measures the line height anew to count the
    // visible lines.
    blankGlyphs_.reset();
    lineHeight_ = 0;
    shapes_.clear();
    SyncScrollBar();
    RepaintAll();
  }
}

}  // namespace fw::qt
