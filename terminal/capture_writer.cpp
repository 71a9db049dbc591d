#include "terminal/capture_writer.h"

#include <algorithm>
#include <cerrno>

#include "system/clock.h"
#include "system/path.h"
#include "terminal/terminal.h"

namespace term {

CaptureClock CaptureClock::System() {
  return {sys::SystemTickCount, CaptureTrailerNow};
}

CaptureWriter::CaptureWriter(std::string path, bool stamped, CaptureClock clock,
                             std::function<void(const CaptureEvent&)> tell)
    : path_(std::move(path)), stamped_(stamped), clock_(std::move(clock)), tell_(std::move(tell)) {}

int CaptureWriter::MsLeft(std::uint32_t since) const {
  const std::uint32_t gone = sys::TicksSince(since, clock_.ticks());
  return gone >= kCaptureFlushMs ? 0 : static_cast<int>(kCaptureFlushMs - gone);
}

bool CaptureWriter::Open(bool append, bool overwrite) {
  if (!wanted()) return true;
  // A file made here goes again when nothing came to it; one that was there stays.
  int e = file_.OpenWrite(path_, sys::WriteMode::New);
  made_ = e == 0;
  if (e == EEXIST && (append || overwrite)) {
    mode_ = append ? sys::WriteMode::Append : sys::WriteMode::Keep;
    e = file_.OpenWrite(path_, mode_);
  }
  // A folder reads as there (EEXIST) or as EISDIR by the mode and the system; either way the
  // user named a folder, which no --append or --overwrite can write.
  if (e && sys::IsFolder(path_)) {
    tell_({CaptureNote::Folder});
    return false;
  }
  if (e == EEXIST) {
    tell_({CaptureNote::Exists});
    return false;
  }
  if (e) {
    tell_({CaptureNote::NotCreated, e, 0, file_.refusedLink()});
    return false;
  }
  lastFlush_ = lastLook_ = clock_.ticks();
  return true;
}

int CaptureWriter::MsUntilDue() const {
  if (!file_.IsOpen()) return -1;
  const int look = MsLeft(lastLook_);
  return buffer_.empty() ? look : std::min(look, MsLeft(lastFlush_));
}

void CaptureWriter::Mark(std::string_view line) {
  if (!file_.IsOpen() || !stamped_) return;
  if (!stamper_.AtLineStart()) buffer_ += "\r\n";
  buffer_ += line;
  stamper_.StartLine();
}

void CaptureWriter::Note(std::string_view line) {
  if (stamped_) return Mark(line);
  if (!file_.IsOpen()) return;
  if (last_ != '\n') buffer_ += "\r\n";
  buffer_ += line;
  last_ = '\n';
}

void CaptureWriter::SetStamped(bool stamped) {
  if (stamped && !stamped_) stamper_.ResumeAfter(std::string_view(&last_, 1));
  if (!stamped && stamped_) last_ = stamper_.AtLineStart() ? '\n' : ' ';
  stamped_ = stamped;
}

void CaptureWriter::Add(std::string_view bytes, std::string_view stamp) {
  if (!file_.IsOpen() || bytes.empty()) return;
  received_ = true;
  if (stamped_) {
    stamper_.Feed(bytes, stamp, buffer_);
  } else {
    buffer_.append(bytes);
    last_ = bytes.back();
  }
}

bool CaptureWriter::Tick(bool force) {
  if (!file_.IsOpen()) return true;
  const std::uint32_t now = clock_.ticks();
  if (sys::TicksSince(lastLook_, now) >= kCaptureFlushMs) {
    lastLook_ = now;
    if (!StillThere()) return false;
  }
  if (buffer_.empty()) return true;
  if (!force && buffer_.size() < kCaptureBufferBytes &&
      sys::TicksSince(lastFlush_, now) < kCaptureFlushMs)
    return true;
  lastFlush_ = now;
  // An existing file given up with --overwrite is replaced only once there is something
  // to replace it with.
  int e = 0;
  if (mode_ == sys::WriteMode::Keep && !truncated_) {
    e = file_.Truncate();
    truncated_ = true;
  }
  if (!e) e = file_.WriteAll(buffer_.data(), buffer_.size());
  if (!e) written_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
  if (e) Fail(e);
  return e == 0;
}

bool CaptureWriter::Finish() {
  if (!file_.IsOpen()) return !failed_;
  if (!received_) {
    file_.Close();
    if (made_) sys::RemoveFile(path_);
    tell_({CaptureNote::NothingReceived});
    return true;
  }
  if (!Tick(true)) return false;
  const std::string trailer = clock_.trailer();
  if (int e = file_.WriteAll(trailer.data(), trailer.size())) {
    Fail(e);
    return false;
  }
  // A stream holds nothing: what went into it is what it was given.
  std::int64_t size = written_ + static_cast<std::int64_t>(trailer.size());
  if (file_.IsRegular()) file_.Size(size);
  file_.Close();
  tell_({CaptureNote::Written, 0, size});
  return true;
}

void CaptureWriter::Abandon() {
  if (!file_.IsOpen()) return;
  file_.Close();
  if (made_) sys::RemoveFile(path_);
}

// A capture removed, renamed away or whose folder went would be written on into nothing:
// the user is told, and the capture goes on in a new file at its path.
bool CaptureWriter::StillThere() {
  if (file_.IsAt(path_)) return true;
  tell_({CaptureNote::Gone});
  file_.Close();
  int e = file_.OpenWrite(path_, sys::WriteMode::New);
  if (e == EEXIST) e = file_.OpenWrite(path_, sys::WriteMode::Append);
  if (e) {
    Fail(e);
    return false;
  }
  made_ = true;
  mode_ = sys::WriteMode::New;  // nothing of the user's stands there to be kept or replaced
  return true;
}

void CaptureWriter::Fail(int error) {
  file_.Close();
  failed_ = true;
  tell_({CaptureNote::WriteFailed, error, 0, file_.refusedLink()});
}

}  // namespace term
