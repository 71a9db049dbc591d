// What a terminal's receive box shows of the received bytes when it does not show them as
// they are: a hex view, time stamps at the start of each line, another encoding than code
// page 936, and the colours of ANSI SGR sequences. The shown text is code page 936 (GB18030)
// text that only grows at its end, and the colours come beside it as runs over its bytes.
// Errors: none; bytes that form no character in UTF-8 are shown as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/line_stamp.h"
#include "terminal/utf8_stream.h"

namespace term {

// How received bytes are read as text: code page 936, UTF-8, or byte by byte with every
// byte that is not printable ASCII shown as \xNN.
enum class ShownEncoding { Gbk, Utf8, Raw };

struct ShowOptions {
  bool hex = false;
  bool stamps = false;
  ShownEncoding encoding = ShownEncoding::Gbk;
  bool colours = false;  // SGR sequences colour the text; other escape sequences are dropped
  bool operator==(const ShowOptions&) const = default;
};

// A colour of the 16 of SGR (0-7 normal, 8-15 bright), or none: the box's own.
inline constexpr int kDefaultColour = -1;
struct TextStyle {
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool bold = false;
  bool operator==(const TextStyle&) const = default;
};
// The style of the shown text from byte `offset` on, up to the next run. Runs only grow at the
// end, but the last may be replaced or dropped while no text has come for it.
struct StyleRun {
  std::size_t offset;
  TextStyle style;
};

// Reads ESC sequences out of a stream that comes in pieces; a sequence split between pieces
// is read whole.
class EscapeFilter {
 public:
  // Calls `text(bytes, style)` for each stretch of the bytes outside escape sequences, with
  // the style SGR sequences have set for it.
  template <class Text>
  void Feed(std::string_view bytes, Text&& text);
  const TextStyle& Style() const { return style_; }
  void Reset() {
    state_ = State::Text;
    params_.clear();
    style_ = {};
  }

 private:
  enum class State { Text, Escape, Csi, Intermediate, String, StringEscape };
  // Takes one byte of a sequence, ESC included.
  void Step(char c);
  void ApplySgr();

  State state_ = State::Text;
  std::string params_;
  TextStyle style_;
};

class ReceiveView {
 public:
  explicit ReceiveView(ShowOptions options = {}) : options_(options) {}

  const ShowOptions& Options() const { return options_; }
  // Switched while the stream runs: what the earlier view began is shown first, so no byte
  // is lost or shown twice; the new view starts with the next byte.
  void SetOptions(const ShowOptions& options, std::string& shown, std::vector<StyleRun>& runs);

  // Adds to `shown` (and the runs) what the view makes of `bytes`, which arrived at the moment
  // `stamp` names (its text as LineStamp gives it).
  void Feed(std::string_view bytes, std::string_view stamp, std::string& shown,
            std::vector<StyleRun>& runs);
  // A hex row not yet full is shown; the next bytes start a new row.
  void FlushRow(std::string& shown);
  bool RowBegun() const { return !row_.empty(); }
  // The box was emptied: offsets count from 0 again, and the next byte starts a line.
  void Clear();
  // The view takes over a stream of which `bytes` have been shown already, as they are.
  void Continue(std::uint64_t bytes) { offset_ = bytes; }

 private:
  void FeedText(std::string_view bytes, std::string_view stamp, std::string& shown,
                std::vector<StyleRun>& runs);
  void SetStyle(const TextStyle& style, std::size_t at, std::vector<StyleRun>& runs);

  ShowOptions options_;
  EscapeFilter escapes_;
  Utf8Stream utf8_;
  LineStamper stamper_;
  TextStyle shownStyle_;      // of the text at the end of the shown text
  std::uint64_t offset_ = 0;  // of the first byte of row_
  std::string row_, rowStamp_;
};

template <class Text>
void EscapeFilter::Feed(std::string_view bytes, Text&& text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (state_ == State::Text && bytes[i] != '\x1B') continue;
    if (state_ == State::Text && i > from) text(bytes.substr(from, i - from), style_);
    Step(bytes[i]);
    from = i + 1;
  }
  if (state_ == State::Text && from < bytes.size()) text(bytes.substr(from), style_);
}

}  // namespace term
