/*
 * Turns received bytes into what the terminal shows, and typed keys into what the port gets.
 * MonitorView either decodes, stamps and escapes text or fills hex rows, with one byte offset
 * running through both views. KeyMap takes out the keys that follow Ctrl+] and passes on the rest
 * in whole characters. Both keep unfinished pieces between calls, so input must be fed in the
 * order it came.
 */
#include "cli/monitor/monitor_view.h"

#include "cli/common/console.h"
#include "terminal/hex_rows.h"

namespace cli {

// Looks back over at most three bytes, the longest start an unfinished character can have. A
// complete four-byte character shows only continuation bytes there, so the loop runs out and the
// full size is returned.
std::size_t WholeCharactersEnd(std::string_view utf8) {
  for (std::size_t back = 1; back <= 3 && back <= utf8.size(); ++back) {
    const std::size_t at = utf8.size() - back;
    const auto c = static_cast<unsigned char>(utf8[at]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return term::Utf8CharacterAt(utf8, at) == 0 ? at : utf8.size();
  }
  return utf8.size();
}

std::string MonitorView::Feed(std::string_view bytes, std::string_view stamp) {
  if (!options_.timestamps) stamp = {};
  std::string out;
  if (options_.hex) {
    for (const char c : bytes) {
      // A row carries the stamp of its first byte, even when later calls fill it.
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
  // Counted in the text view too, so that a later hex row starts at the right offset.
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
  // The row is built before the offset moves on, as HexLine prints the offset of the row's first
  // byte.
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
  // The stamper is not fed while stamps are off, so its place in the line is out of date when they
  // come on.
  if (on && !options_.timestamps) StartLine();
  options_.timestamps = on;
}

std::string MonitorView::HexLine() const {
  return hexStamp_ + term::HexRow(offset_, hexLine_) + "\n";
}

KeyMap::Result KeyMap::Feed(std::string_view typed) {
  Result r;
  r.end = ended_;
  if (ended_) return r;
  std::string text;  // typed text that goes on to the port, in the terminal's UTF-8
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char c = typed[i];
    // The flag outlives the call, so Ctrl+] and its key may come in separate reads.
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
          if (TakesTheKeys(key->action)) {
            // The path may already follow the key in the same read; it is handed back instead of
            // going to the port.
            r.rest = typed.substr(i + 1);
            break;
          }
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
  // Runs even when the monitor ends, so that text typed before the ending key still goes out.
  Send(text, r);
  return r;
}

void KeyMap::Send(std::string_view utf8, Result& r) {
  std::string whole = std::move(pending_);
  pending_.clear();
  whole.append(utf8);
  // A character whose last bytes are still to come waits for them, so that it is converted
  // whole.
  const std::size_t end = WholeCharactersEnd(whole);
  // Copied before the resize below cuts it off; the next call puts it in front of the new text.
  pending_ = whole.substr(end);
  whole.resize(end);
  if (whole.empty()) return;
  r.toPort += options_.toGb ? sys::Utf8ToGb(whole) : whole;
  // The echo is made from the UTF-8 text, not from the converted bytes sent to the board.
  if (options_.echo) AppendShown(r.echo, whole);
}

}  // namespace cli
