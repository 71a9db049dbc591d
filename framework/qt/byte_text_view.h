// A read-only box over a code page 936 text that grows at its end, such as everything
// received on a serial line. It holds no copy of those bytes: beside them it keeps a sparse
// index of where lines start, and it decodes and lays out only the lines in view, so an
// overnight capture costs little more memory than its bytes. Internal to the Qt backend.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/host.h"

class QTextLayout;

namespace fw::qt {

class BlankGlyphs;

// Where the lines of a byte text start. CR LF, a lone LF and a lone CR each end a line; a CR
// at the very end waits to learn whether an LF follows it. Only one line start in many is
// kept, so the index stays small however short the lines are; finding a line scans at most
// a few KiB from the nearest kept start.
class LineIndex {
 public:
  void Reset();
  // Takes in the bytes of `text` past those taken already; the earlier ones are the same.
  void Extend(std::string_view text);
  std::size_t LineCount() const { return lines_; }
  // The bytes of line `n` (below LineCount()), without its line end.
  std::string_view Line(std::string_view text, std::size_t n) const;
  // The last line has its end: a CR waits after it.
  bool LastLineEnded() const { return heldCr_; }
  // The most bytes any line holds, line ends aside.
  std::size_t LongestLine() const { return std::max(longest_, end_ - lastStart_); }

 private:
  struct Mark {
    std::size_t line;
    std::size_t offset;
  };
  std::vector<Mark> marks_{{0, 0}};
  std::size_t lines_ = 1;
  std::size_t lastStart_ = 0;
  std::size_t end_ = 0;  // bytes taken; a CR that waits is not among them
  bool heldCr_ = false;
  std::size_t longest_ = 0;  // of the lines that have ended
};

class ByteTextView : public QAbstractScrollArea {
 public:
  explicit ByteTextView(QWidget* parent = nullptr);
  ~ByteTextView() override;

  // Shows `text` from a copy of its own; the view starts at its top.
  void SetText(std::string_view text);
  // Shows `whole`, a text that grows at its end, without copying it: the caller keeps
  // those bytes in place and unchanged until its next call or SetText. Only the bytes past
  // those shown are looked at, unless `whole` is shorter or a set text is shown: then it is
  // taken as a new text.
  void ShowGrowing(std::string_view whole);
  // The colours of the text, read in place as a growing text is: each run from its offset
  // up to the next. A run may be added only at or past the end of the text shown, and the
  // last one changed only there, so what is laid out already keeps its colours.
  void SetRuns(std::span<const TextRun> runs) { runs_ = runs; }
  // The style the text has at byte `offset`.
  TextRun RunAt(std::size_t offset) const;

  // The shown text in code page 936, each line end as CR LF.
  std::string Text() const;
  // The shown text decoded, lines joined with LF.
  QString PlainText() const;
  // The selected text, lines joined with LF.
  QString SelectedText() const;
  void SelectAll();
  void Copy() const;

  std::size_t LineCount() const { return index_.LineCount(); }
  std::size_t FirstVisibleLine() const { return top_; }
  // Lines wholly in view.
  int VisibleLines() const;
  // Moves the first line in view by `lines`, as far as the text goes.
  void ScrollLines(long long lines);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;

 private:
  std::unique_ptr<BlankGlyphs> blankGlyphs_;  // made for the font in use
  struct Pos {
    std::size_t line = 0;
    int col = 0;  // in the line's decoded characters (UTF-16 units)
    auto operator<=>(const Pos&) const = default;
  };
  // A run of a line, cut at a character's edge, decoded and laid out on its own so that a
  // long line that grows is never laid out again as a whole.
  struct Segment {
    std::size_t begin = 0, end = 0;  // bytes within the line
    bool atLineEnd = false;          // reached the end of the line's bytes when cut
    int col = 0, chars = 0;
    qreal x = 0, width = 0;
    QString text;                         // while in view
    std::unique_ptr<QTextLayout> layout;  // while in view
  };
  struct Shape {
    std::size_t begin = 0;  // where the line starts in the text
    std::size_t bytes = 0;  // the line's size when cut
    bool ended = false;     // the line could not grow any more then
    bool done = false;      // every byte is in a segment
    std::vector<Segment> segments;
    int Chars() const { return segments.empty() ? 0 : segments.back().col + segments.back().chars; }
    qreal Width() const { return segments.empty() ? 0 : segments.back().x + segments.back().width; }
  };

  bool LineEnded(std::size_t n) const;
  QString DecodeLine(std::size_t n) const;
  QString TextBetween(Pos a, Pos b) const;
  Shape& ShapeOf(std::size_t n);
  bool CutSegment(Shape& s);
  void Lay(const Shape& s, Segment& seg);
  Shape& ShapeUntil(std::size_t n, qreal x, int col);
  Segment* SegmentAtCol(Shape& s, int col);
  int LineLength(std::size_t n);
  qreal XOf(Pos p);
  Pos HitTest(QPoint at);
  Pos AtX(std::size_t line, qreal x);
  Pos Step(Pos p, int direction);
  Pos WordStep(Pos p, int direction);
  void MoveCaret(Pos to, bool extend, bool keepX = false);
  void EnsureCaretVisible();
  void Reset();
  void ScheduleFrame();
  void Frame();
  static QEvent::Type FrameEventType();
  int DrawingIntervalMs() const;
  void SyncScrollBar(bool exact = true);
  void SyncSideBar();
  QRect SliderRect(int maximum, int page, int value) const;
  void RepaintAll();
  void RepaintChanges();
  void RestartBlink();
  int LineHeight() const;
  int MaxTop() const;
  void TrimShapes();

  std::span<const TextRun> runs_;
  std::string owned_;      // a set text
  std::string_view text_;  // what is shown: owned_ or the caller's bytes
  bool owning_ = true;
  LineIndex index_;
  std::map<std::size_t, Shape> shapes_;  // lines laid out, near the view
  std::size_t top_ = 0;
  qreal left_ = 0;  // horizontal scroll, in pixels
  Pos anchor_, caret_;
  qreal stickyX_ = -1;  // where up and down aim
  bool dragging_ = false;
  bool caretOn_ = false;
  mutable int lineHeight_ = 0;  // 0: not measured in the current font
  bool syncing_ = false;
  bool framePosted_ = false;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t paintedTop_ = kNone;  // the first line on the screen; kNone: draw it all
  qreal paintedLeft_ = 0;
  std::size_t changedFrom_ = kNone;  // the first line changed since the last frame
  QBasicTimer frameTimer_, blinkTimer_, barTimer_;
  QRect barSlider_;  // where the bar's slider stands on the screen
  QElapsedTimer sinceFrame_;
};

}  // namespace fw::qt
