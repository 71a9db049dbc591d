#include "terminal/line_stamp.h"

#include <cstdio>

#include "system/clock.h"

namespace term {

std::string LineStamp(const std::tm& local, int millisecond) {
  char text[32];
  std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", local.tm_hour, local.tm_min,
                local.tm_sec, millisecond);
  return text;
}

std::string LineStampNow() {
  std::tm local{};
  int ms = 0;
  if (!sys::LocalTimeNow(local, ms)) return "[--:--:--.---] ";
  return LineStamp(local, ms);
}

void LineStamper::Feed(std::string_view bytes, std::string_view stamp, std::string& out) {
  for (const char c : bytes) {
    if (afterCr_ && c != '\n') atLineStart_ = true;
    afterCr_ = false;
    if (atLineStart_) {
      out += stamp;
      atLineStart_ = false;
    }
    out += c;
    if (c == '\n') atLineStart_ = true;
    afterCr_ = c == '\r';
  }
}

}  // namespace term
