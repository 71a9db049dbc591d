#include "cli/monitor/monitor_view.h"

#include <cstdio>

#include "cli/common/console.h"

namespace cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How long a sequence that starts with `lead` is, and the range its second byte must lie
// in (which rules out overlong forms, surrogates and code points past U+10FFFF); 0 when
// `lead` starts none.
struct Lead {
  std::size_t length;
  unsigned char low, high;
};
Lead LeadOf(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `at` form one character: its length, 0 when the text ends before the
// character does (and nothing so far is wrong), or -1 when the first byte stands alone.
int CharacterAt(std::string_view s, std::size_t at) {
  const Lead lead = LeadOf(static_cast<unsigned char>(s[at]));
  if (lead.length == 0) return -1;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (at + k == s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[at + k]);
    const bool fits = k == 1 ? c >= lead.low && c <= lead.high : c >= 0x80 && c <= 0xBF;
    if (!fits) return -1;
  }
  return static_cast<int>(lead.length);
}

}  // namespace

std::string Utf8Stream::Feed(std::string_view bytes) {
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(bytes);
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const int n = CharacterAt(in, i);
    if (n == 0) {
      pending_ = in.substr(i);
      break;
    }
    if (n < 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(in, i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

std::string MonitorView::Feed(std::string_view bytes, std::string_view stamp) {
  if (!options_.timestamps) stamp = {};
  std::string out;
  if (options_.hex) {
    for (const char c : bytes) {
      if (hexLine_.empty()) hexStamp_ = stamp;
      hexLine_ += c;
      if (hexLine_.size() == kHexPerLine) out += Flush();
    }
    return out;
  }
  std::string text;
  switch (options_.encoding) {
    case Encoding::Gbk:
      text = gb_.Feed(bytes);
      break;
    case Encoding::Utf8:
      text = utf8_.Feed(bytes);
      break;
    case Encoding::Raw:
      text = bytes;
      break;
  }
  offset_ += bytes.size();
  std::string stamped;
  if (stamp.empty()) {
    stamped = std::move(text);
  } else {
    stamper_.Feed(text, stamp, stamped);
  }
  if (options_.encoding == Encoding::Raw) return stamped;
  out.reserve(stamped.size());
  AppendShown(out, stamped);
  return out;
}

std::string MonitorView::Flush() {
  if (hexLine_.empty()) return {};
  std::string line = HexLine();
  offset_ += hexLine_.size();
  hexLine_.clear();
  return line;
}

void MonitorView::Break() {
  gb_.Reset();
  utf8_.Reset();
}

std::string MonitorView::SetHex(bool on) {
  std::string shown = Flush();
  options_.hex = on;
  Break();  // a character begun in one view is not finished in the other
  return shown;
}

void MonitorView::SetTimestamps(bool on) {
  if (on && !options_.timestamps) StartLine();
  options_.timestamps = on;
}

std::string MonitorView::HexLine() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char offset[24];
  std::snprintf(offset, sizeof offset, "%08llX ", static_cast<unsigned long long>(offset_));
  std::string line = hexStamp_ + offset;
  for (std::size_t i = 0; i < kHexPerLine; ++i) {
    if (i == kHexPerLine / 2) line += ' ';
    if (i < hexLine_.size()) {
      const auto c = static_cast<unsigned char>(hexLine_[i]);
      line += ' ';
      line += kDigits[c >> 4];
      line += kDigits[c & 0xF];
    } else {
      line += "   ";
    }
  }
  line += "  |";
  for (const char c : hexLine_) line += c >= 0x20 && c < 0x7F ? c : '.';
  line += "|\n";
  return line;
}

KeyMap::Result KeyMap::Feed(std::string_view typed) {
  Result r;
  r.end = ended_;
  if (ended_) return r;
  std::string text;  // typed text that goes on to the port, in the terminal's UTF-8
  for (const char c : typed) {
    if (afterEscape_) {
      afterEscape_ = false;
      if (const MonitorKey* key = FindMonitorKey(c)) {
        if (key->action == KeyAction::End) {
          r.end = true;
          break;
        }
        if (key->action == KeyAction::SendEscape) {
          text += kEscapeKey;
        } else {
          r.commands += key->typed;
        }
        continue;
      }
      // A key of the board's goes with the Ctrl+] before it.
      text += kEscapeKey;
    } else if (c == kEscapeKey) {
      afterEscape_ = true;
      continue;
    }
    if (c == kCtrlC && !options_.passCtrlC) {
      r.end = true;
      break;
    }
    if (c == '\r') {
      text += options_.enter == LineEnd::CrLf ? "\r\n"
              : options_.enter == LineEnd::Lf ? "\n"
                                              : "\r";
      continue;
    }
    text += c;
  }
  ended_ = r.end;
  Send(text, r);
  return r;
}

void KeyMap::Send(std::string_view utf8, Result& r) {
  std::string whole = std::move(pending_);
  pending_.clear();
  whole.append(utf8);
  // A character whose last bytes are still to come waits for them, so that it is converted
  // whole.
  std::size_t end = whole.size();
  for (std::size_t back = 1; back <= 3 && back <= whole.size(); ++back) {
    const std::size_t at = whole.size() - back;
    const auto c = static_cast<unsigned char>(whole[at]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (CharacterAt(whole, at) == 0) end = at;
    break;
  }
  pending_ = whole.substr(end);
  whole.resize(end);
  if (whole.empty()) return;
  r.toPort += options_.toGb ? sys::Utf8ToGb(whole) : whole;
  if (options_.echo) AppendShown(r.echo, whole);
}

}  // namespace cli
