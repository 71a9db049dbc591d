#include "terminal/receive_view.h"

#include <cstdlib>

#include "system/codec.h"
#include "terminal/hex_rows.h"

namespace term {
namespace {

// A sequence longer than any a device sends is dropped all the same, without holding on to
// what follows it.
constexpr std::size_t kLongestParams = 64;

void AppendRaw(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
    // The line still ends where the device ended it.
    if (c == '\n') out += "\r\n";
  }
}

void AppendWithoutZeros(std::string& out, std::string_view bytes) {
  for (const char c : bytes)
    if (c != '\0') out += c;
}

}  // namespace

void EscapeFilter::Step(char c) {
  const auto b = static_cast<unsigned char>(c);
  switch (state_) {
    case State::Text:  // c is ESC
      state_ = State::Escape;
      return;
    case State::Escape:
      if (c == '[') {
        params_.clear();
        state_ = State::Csi;
      } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        state_ = State::String;  // a text for the terminal, ended by BEL or ESC backslash
      } else if (b >= 0x20 && b <= 0x2F) {
        state_ = State::Intermediate;
      } else {
        state_ = c == '\x1B' ? State::Escape : State::Text;
      }
      return;
    case State::Csi:
      if (b >= 0x40 && b <= 0x7E) {
        if (c == 'm' && params_.size() <= kLongestParams) ApplySgr();
        state_ = State::Text;
      } else if (c == '\x1B') {
        state_ = State::Escape;
      } else if (params_.size() <= kLongestParams) {
        params_ += c;
      }
      return;
    case State::Intermediate:
      if (!(b >= 0x20 && b <= 0x2F)) state_ = c == '\x1B' ? State::Escape : State::Text;
      return;
    case State::String:
      if (c == '\a') state_ = State::Text;
      if (c == '\x1B') state_ = State::StringEscape;
      return;
    case State::StringEscape:
      state_ = c == '\\' ? State::Text : State::String;
      return;
  }
}

void EscapeFilter::ApplySgr() {
  std::vector<int> codes;
  std::size_t from = 0;
  while (from <= params_.size()) {
    const std::size_t end = std::min(params_.find_first_of(";:", from), params_.size());
    codes.push_back(std::atoi(params_.substr(from, end - from).c_str()));
    from = end + 1;
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const int n = codes[i];
    if (n == 0) {
      style_ = {};
    } else if (n == 1) {
      style_.bold = true;
    } else if (n == 22) {
      style_.bold = false;
    } else if (n >= 30 && n <= 37) {
      style_.foreground = n - 30;
    } else if (n >= 90 && n <= 97) {
      style_.foreground = 8 + n - 90;
    } else if (n == 39) {
      style_.foreground = kDefaultColour;
    } else if (n >= 40 && n <= 47) {
      style_.background = n - 40;
    } else if (n >= 100 && n <= 107) {
      style_.background = 8 + n - 100;
    } else if (n == 49) {
      style_.background = kDefaultColour;
    } else if (n == 38 || n == 48) {
      // An extended colour: one of the 256 (5;n), of which the first 16 are shown, or a
      // true colour (2;r;g;b), which is not; its numbers are not codes of their own.
      int colour = kDefaultColour;
      if (i + 2 < codes.size() && codes[i + 1] == 5) {
        if (codes[i + 2] < 16) colour = codes[i + 2];
        i += 2;
      } else if (i + 1 < codes.size() && codes[i + 1] == 2) {
        i = std::min(i + 4, codes.size());
      }
      (n == 38 ? style_.foreground : style_.background) = colour;
    }
  }
}

void ReceiveView::SetStyle(const TextStyle& style, std::size_t at, std::vector<StyleRun>& runs) {
  if (style == shownStyle_) return;
  shownStyle_ = style;
  // A run no text has come for yet is replaced, or dropped where the style is again the one
  // before it.
  if (!runs.empty() && runs.back().offset == at) {
    runs.pop_back();
    if (style == (runs.empty() ? TextStyle{} : runs.back().style)) return;
  }
  runs.push_back({at, style});
}

void ReceiveView::SetOptions(const ShowOptions& options, std::string& shown,
                             std::vector<StyleRun>& runs) {
  if (options_.hex && !options.hex) {
    FlushRow(shown);
    stamper_.StartLine();
  }
  // Hex rows start a line of their own.
  if (options.hex && !options_.hex && !shown.empty() && shown.back() != '\n' &&
      shown.back() != '\r')
    shown += "\r\n";
  // Hex rows are drawn in the box's own colours.
  if (options.hex && !options_.hex) SetStyle({}, shown.size(), runs);
  if (options.stamps && !options_.stamps) stamper_.StartLine();
  // A character begun in one reading is not finished in another.
  if (options.hex != options_.hex || options.encoding != options_.encoding) utf8_.Reset();
  if (options.colours != options_.colours) {
    escapes_.Reset();
    SetStyle({}, shown.size(), runs);
  }
  options_ = options;
}

void ReceiveView::Feed(std::string_view bytes, std::string_view stamp, std::string& shown,
                       std::vector<StyleRun>& runs) {
  if (!options_.stamps) stamp = {};
  if (!options_.hex) {
    offset_ += bytes.size();
    if (!options_.colours) {
      FeedText(bytes, stamp, shown, runs);
      return;
    }
    escapes_.Feed(bytes, [&](std::string_view text, const TextStyle& style) {
      SetStyle(style, shown.size(), runs);
      FeedText(text, stamp, shown, runs);
    });
    return;
  }
  for (const char c : bytes) {
    if (row_.empty()) rowStamp_ = stamp;
    row_ += c;
    if (row_.size() == kHexPerRow) FlushRow(shown);
  }
}

void ReceiveView::FeedText(std::string_view bytes, std::string_view stamp, std::string& shown,
                           std::vector<StyleRun>& runs) {
  std::string text;
  switch (options_.encoding) {
    case ShownEncoding::Gbk:
      // The box reads code page 936 itself, a character split between reads included.
      AppendWithoutZeros(text, bytes);
      break;
    case ShownEncoding::Utf8: {
      std::string utf8;
      AppendWithoutZeros(utf8, utf8_.Feed(bytes));
      text = sys::Utf8ToGb(utf8);
      break;
    }
    case ShownEncoding::Raw:
      AppendRaw(text, bytes);
      break;
  }
  if (stamp.empty()) {
    shown += text;
    return;
  }
  if (!options_.colours) {
    stamper_.Feed(text, stamp, shown);
    return;
  }
  // The stamps are the view's, not the device's: in the box's own colours, whatever the line's.
  const TextStyle style = shownStyle_;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size() - 1) + 1;
    const std::string_view line = std::string_view(text).substr(from, end - from);
    if (stamper_.StampsBefore(line.front())) {
      SetStyle({}, shown.size(), runs);
      SetStyle(style, shown.size() + stamp.size(), runs);
    }
    stamper_.Feed(line, stamp, shown);
    from = end;
  }
}

void ReceiveView::FlushRow(std::string& shown) {
  if (row_.empty()) return;
  shown += rowStamp_;
  shown += HexRow(offset_, row_);
  shown += "\r\n";
  offset_ += row_.size();
  row_.clear();
}

void ReceiveView::Clear() {
  offset_ = 0;
  row_.clear();
  utf8_.Reset();
  stamper_.StartLine();
  shownStyle_ = {};
}

}  // namespace term
