#include "cli/flash/record.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "cli/common/console.h"
#include "cli/flash/report.h"
#include "tarvo_version.h"

namespace cli {

int StationRecord::Open() {
  torn_ = false;
  if (const int error = file_.OpenWrite(path_, sys::WriteMode::Append)) return error;
  stream_ = !file_.IsRegular();
  if (stream_) return 0;
  // A power loss in the middle of a line leaves it without its end: the next line would be
  // glued to it and neither could be read. An end that cannot be looked at is taken as whole:
  // the record is still written.
  char last = '\n';
  bool got = false;
  torn_ = file_.ReadLastByte(last, got) == 0 && got && last != '\n';
  return 0;
}

bool StationRecord::Follow() {
  if (!file_.IsOpen() || stream_ || file_.IsAt(path_)) return file_.IsOpen() || !wanted();
  // Written on, the lines would go into a file nobody can find.
  file_.Close();
  if (const int error = Open()) {
    lost_ = error;
    failed_ = true;
    say_("tarvo-cli: the report " + path_ + " is gone and cannot be made again there: " +
         sys::FileErrorText(error, file_.refusedLink()) + "\n");
    return false;
  }
  say_("tarvo-cli: the report " + path_ + " is gone; carrying on in a new file there\n");
  return true;
}

bool StationRecord::Add(const std::string& line, const std::string& port) {
  // Looked at once more right before the line, which would otherwise be written where nobody
  // finds it when the record went since the last look.
  if (!Follow()) {
    Missing(port, lost_, false);
    return false;
  }
  // The end of an earlier run's torn line goes with this one, so that a failed write takes
  // back both and the earlier bytes stay as they were.
  const std::string text = (torn_ ? "\n" : "") + line + "\n";
  if (stream_) {
    const int error = file_.WriteAll(text.data(), text.size());
    if (error) Missing(port, error, false);
    return error == 0;
  }
  std::int64_t before = 0;
  if (const int error = file_.Size(before)) {
    Missing(port, error, true);
    return false;
  }
  // One line per board, on the disk before the next: a station that loses power keeps every
  // board that ended.
  int error = file_.WriteAll(text.data(), text.size());
  if (error == 0) error = file_.Sync();
  if (error == 0) {
    torn_ = false;
    return true;
  }
  // A full disk or a size limit cuts a write short: the part that went is taken back, so that
  // the record ends on a whole line again. Where even that fails, the next line starts on a
  // line of its own.
  const bool whole = file_.TruncateTo(before) == 0;
  if (!whole) torn_ = true;
  Missing(port, error, whole);
  return false;
}

void StationRecord::Missing(const std::string& port, int error, bool whole) {
  failed_ = true;
  say_("tarvo-cli: cannot write the report " + path_ + ": " +
       sys::FileErrorText(error, file_.refusedLink()) + "; the board on " + port + " is not in it" +
       (whole ? ", and the lines before it are whole" : "") + "\n");
}

RecordWriter::RecordWriter(StationRecord& record, std::function<void()> failedNow)
    : record_(record), failedNow_(std::move(failedNow)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void RecordWriter::Post(std::string line, std::string port) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(std::move(line), std::move(port));
  }
  posted_.notify_one();
}

void RecordWriter::Finish() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void RecordWriter::Run(std::stop_token stop) {
  // Half the second within which a record removed or renamed away is noticed.
  constexpr auto kLookEvery = std::chrono::milliseconds(500);
  for (;;) {
    std::pair<std::string, std::string> next;
    bool got = false;
    {
      std::unique_lock lock(mutex_);
      posted_.wait_for(lock, stop, kLookEvery, [&] { return !lines_.empty(); });
      if (!lines_.empty()) {
        next = std::move(lines_.front());
        lines_.pop_front();
        got = true;
      }
    }
    // What was given before the stop is written all the same.
    if (!got && stop.stop_requested()) return;
    const bool kept = got ? record_.Add(next.first, next.second) : record_.Follow();
    if (!kept && !failed_.exchange(true) && failedNow_) failedNow_();
  }
}

std::string StationLine(const BoardResult& r, const std::string& crc, const FlashOptions& o,
                        const std::string& imagePath, const std::string& host) {
  nlohmann::ordered_json line = BoardJson(r, crc, o);
  line["serial_number"] =
      r.serialNumber.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.serialNumber);
  // Every line has the same fields, whether a confirmation was asked for or not.
  if (!line.contains("confirmation")) line["confirmation"] = nullptr;
  line["image"] = imagePath;
  line["host"] = host;
  line["version"] = TARVO_VERSION_TEXT;
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace cli
