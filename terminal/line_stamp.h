// Time stamps at the start of received lines, for a terminal's view and its capture.
// Errors: none.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace term {

// The stamp at the start of a line: "[HH:MM:SS.mmm] " in local time.
std::string LineStamp(const std::tm& local, int millisecond);
// The stamp for now; "[--:--:--.---] " where the system gives no local time.
std::string LineStampNow();

// Puts a stamp before the first byte of every line of a stream that comes in pieces. A line
// ends at LF, or at a CR that no LF follows; the stamp is that of the piece that brings the
// line's first byte.
class LineStamper {
 public:
  void Feed(std::string_view bytes, std::string_view stamp, std::string& out);
  bool AtLineStart() const { return atLineStart_ || afterCr_; }
  // A line was ended from outside the stream (a mark): the next byte starts a new one.
  void StartLine() {
    atLineStart_ = true;
    afterCr_ = false;
  }
  // The stream went on unstamped up to `last` (empty: nothing came): stamping takes it from
  // there, at the start of the next line rather than in the middle of one.
  void ResumeAfter(std::string_view last) {
    atLineStart_ = last.empty() || last.back() == '\n';
    afterCr_ = !last.empty() && last.back() == '\r';
  }

 private:
  bool atLineStart_ = true;
  bool afterCr_ = false;
};

}  // namespace term
