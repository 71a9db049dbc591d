// The station's record: a JSON line appended for each board as it ends, each on the disk
// before the next, so that the production line's log holds every board that ended whole
// whatever happens to the station or to the file. A line is only ever there whole or not at
// all: one cut short is taken back, a record left torn by an earlier run is ended before the
// first new line, and a record removed or renamed away is carried on at its path. A device,
// a pipe or a terminal given as the record is a stream, written and nothing more.
// Errors: every failure is said on standard error, naming the record, the board and why.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cli/common/console.h"
#include "cli/common/options.h"
#include "cli/flash/board_run.h"
#include "system/file_io.h"

namespace cli {

class StationRecord {
 public:
  explicit StationRecord(std::string path, MessageSink say = SayOnStandardError)
      : path_(std::move(path)), say_(std::move(say)) {}

  bool wanted() const { return !path_.empty(); }
  bool IsOpen() const { return file_.IsOpen(); }
  // After an Open that refused a link: the link it did not follow.
  const sys::RefusedLink& refusedLink() const { return file_.refusedLink(); }
  // Opens the record, made when missing; 0 or the errno value.
  int Open();
  // Looks whether the record still stands at its path, and makes it again there when it was
  // removed or renamed away. False when it cannot be made again: no board from now on can be
  // recorded, and the record counts as failed. Looking costs a look at the file's identity
  // and its name's: it may be done on every turn of a loop.
  bool Follow();
  // Appends one board's line (no line end). False when it could not be kept: nothing of it
  // stays in a file (a stream may have taken a part), and the board is named as missing.
  bool Add(const std::string& line, const std::string& port);
  // Whether a board ended that is not in the record.
  bool failed() const { return failed_; }

 private:
  void Missing(const std::string& port, int error, bool whole);

  std::string path_;
  MessageSink say_;
  sys::File file_;
  bool stream_ = false;  // a device, a pipe, a terminal: neither repaired nor taken back
  bool torn_ = false;    // the file ends in the middle of a line
  bool failed_ = false;
  int lost_ = 0;  // why the record is no longer open, after it went and would not come back
};

// Keeps an open record on a thread of its own: a line's sync may take a tenth of a second on a
// busy disk, and a board that appears meanwhile is answered at once all the same. The lines go
// in the order they were given, each on the disk before the next; the record is looked at
// (Follow) at least twice a second while nothing is given.
class RecordWriter {
 public:
  // `failedNow` is called on the writer's thread when the record first counts as failed.
  RecordWriter(StationRecord& record, std::function<void()> failedNow);
  ~RecordWriter() { Finish(); }
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Post(std::string line, std::string port);
  // Once every line given has been written or said missing, the thread ends.
  void Finish();
  bool failed() const { return failed_; }

 private:
  void Run(std::stop_token stop);

  StationRecord& record_;
  std::function<void()> failedNow_;
  std::mutex mutex_;
  std::condition_variable_any posted_;
  std::deque<std::pair<std::string, std::string>> lines_;  // the line, its board's port
  std::atomic<bool> failed_{false};
  std::jthread thread_;  // the last member: it ends before the rest goes
};

// A board's line in the record: the report's fields of a board, with the same fields on every
// line whatever was asked, and where it was made.
std::string StationLine(const BoardResult& r, const std::string& crc, const FlashOptions& o,
                        const std::string& imagePath, const std::string& host);

}  // namespace cli
