// A capture that grows while a terminal runs: made before the port is opened, written as the
// bytes come (held back no longer than a flush period, nor beyond a buffer's worth), followed
// at its path, and ended with the capture's trailer. The clock and the words are the host's:
// the writer tells what happened as a note, and takes the time from the clock it is given.
// Errors: every failure is a note with its errno value; a writer that failed writes no more.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "system/file_io.h"
#include "terminal/line_stamp.h"

namespace term {

// The capture is written at least this often while it grows, so that it can be followed,
// and held back no further than this many bytes.
inline constexpr std::uint32_t kCaptureFlushMs = 1000;
inline constexpr std::size_t kCaptureBufferBytes = 64 * 1024;

struct CaptureClock {
  std::function<std::uint32_t()> ticks;  // milliseconds, wrapping as the system's do
  std::function<std::string()> trailer;  // the capture's trailer for now
  static CaptureClock System();
};

enum class CaptureNote {
  Exists,           // the file is there, and neither adding nor replacing was asked for
  NotCreated,       // the file cannot be made or opened (error)
  Folder,           // the path names a folder: neither adding nor replacing can help
  Gone,             // the file left its path; the capture goes on in a new one there
  WriteFailed,      // a write failed (error); the capture has ended
  NothingReceived,  // nothing came: no capture was written, and a file made for it went
  Written,          // ended with its trailer; `bytes` is its size
};

struct CaptureEvent {
  CaptureNote note;
  int error = 0;
  std::int64_t bytes = 0;
  sys::RefusedLink link = {};  // for NotCreated with sys::kLinkRefused
};

class CaptureWriter {
 public:
  CaptureWriter(std::string path, bool stamped, CaptureClock clock,
                std::function<void(const CaptureEvent&)> tell);

  // Whether a capture was asked for at all (an empty path: none).
  bool wanted() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Makes the file, or with `append` adds to one that is there, or with `overwrite` replaces
  // it once there is something to replace it with. False after a note.
  bool Open(bool append, bool overwrite);
  // How long until a flush or a look for the file is due: what a wait may last; -1 for never.
  int MsUntilDue() const;
  // Stamps from the next line on, or none from the next byte: a capture that stays open while
  // its user turns the stamps on and off.
  void SetStamped(bool stamped);
  // A line of the user's among stamped lines: it goes in on a line of its own.
  void Mark(std::string_view line);
  // A line of the program's that every capture keeps, stamped or not (where a file transfer
  // began and ended), on a line of its own.
  void Note(std::string_view line);
  // Received bytes, exactly as they came; `stamp` starts each line of a stamped capture.
  void Add(std::string_view bytes, std::string_view stamp);
  // Writes what is held when it is due (at once with `force`); false after a note when the
  // file failed.
  bool Tick(bool force = false);
  // Ends the file with the trailer; a file that nothing came to is left as it was, and one
  // made for this capture is removed. False after a note when the file failed.
  bool Finish();
  // The port never opened: a file made for it is taken away again.
  void Abandon();

 private:
  bool StillThere();
  void Fail(int error);
  int MsLeft(std::uint32_t since) const;

  std::string path_;
  bool stamped_;
  CaptureClock clock_;
  std::function<void(const CaptureEvent&)> tell_;
  sys::WriteMode mode_ = sys::WriteMode::New;
  sys::File file_;
  std::string buffer_;
  LineStamper stamper_;
  char last_ = '\n';  // the last byte received while unstamped, as far as lines go
  std::uint32_t lastFlush_ = 0;
  std::uint32_t lastLook_ = 0;  // when the file was last looked for at its path
  std::int64_t written_ = 0;    // bytes written by this capture
  bool made_ = false, received_ = false, truncated_ = false, failed_ = false;
};

}  // namespace term
