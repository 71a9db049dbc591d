/*
 * Flashes one image onto several boards at once and turns their endings into a status, a table and
 * JSON. FlashBoards gives each port a Board and a thread, on which RunBoard opens the port,
 * downloads, confirms and fills a BoardResult. Log text and byte counts cross to the calling
 * thread through each Board's BoardState, under one mutex and condition variable shared by all
 * boards, and Display prints them from there. Results are copied out only after the threads are
 * joined; GangStatus, ResultTable and ReportJson then work on those copies.
 */
#include "cli/gang.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bootloader/plain_host.h"
#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/console.h"
#include "cli/signals.h"
#include "cli/status.h"
#include "serial/port.h"
#include "system/crc32.h"

namespace cli {
namespace {

// What a board's thread hands the main thread: log text not yet printed, and how far it is.
struct BoardState {
  // Grows by whatever piece the host shows, so it may end in mid-line; Display takes out the
  // finished lines and leaves the rest for a later turn.
  std::string pending;  // code page 936
  std::int64_t acknowledged = 0;
  std::int64_t total = 0;
  bool done = false;
};

// Its thread and its Host hold its address, so a Board must not move while it runs; FlashBoards
// therefore keeps each behind a unique_ptr.
class Board {
 public:
  Board(std::string port, std::mutex& mutex, std::condition_variable& changed)
      : port_(std::move(port)), mutex_(mutex), changed_(changed) {}

  // RunBoard fills `result` without the lock, and `done` is set under it afterwards. A reader that
  // has seen `done` with the mutex held may thus read `result`; before that it may not. The
  // acknowledged count is copied here because RunBoard sets only the total.
  void Run(const FlashOptions& o, const boot::ImageLoad& image, serial::SerialLibrary& lib) {
    Host host(*this);
    RunBoard(o, image, port_, lib, host, result);
    std::lock_guard lock(mutex_);
    result.acknowledged = state_.acknowledged;
    state_.done = true;
    changed_.notify_all();
  }

  // Called with the mutex held.
  BoardState& state() { return state_; }
  const std::string& port() const { return port_; }

  BoardResult result;

 private:
  class Host : public boot::PlainDownloadHost {
   public:
    explicit Host(Board& board) : board_(board) {
      onShow = [this](std::string_view text) {
        std::lock_guard lock(board_.mutex_);
        board_.state_.pending.append(text);
        board_.changed_.notify_all();
      };
      // Does not wake the display, unlike log text: the counts are picked up at its next turn, so
      // frequent progress costs no redraw of its own.
      onProgress = [this](const boot::Progress& p) {
        std::lock_guard lock(board_.mutex_);
        board_.state_.acknowledged = p.acknowledged;
        board_.state_.total = p.total;
      };
    }
    // The stop signal is common to the process, so one signal stops every board.
    bool StopRequested() override { return StopSignal() != 0; }

   private:
    Board& board_;
  };

  std::string port_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  BoardState state_;
};

// The boards' log lines on standard output and, on a terminal, a progress line per board on
// standard error beneath them, redrawn in place.
class Display {
 public:
  explicit Display(bool tty) : tty_(tty) {}

  // Called with the boards' mutex held.
  void Update(std::vector<std::unique_ptr<Board>>& boards, bool final) {
    // Gathered from all boards first, so that the progress block is erased once, and only if there
    // is something to print.
    std::vector<std::pair<const std::string*, std::string>> lines;
    for (auto& b : boards) {
      std::string& pending = b->state().pending;
      // Cuts after the last line end: "ab\ncd" gives "ab\n" and keeps "cd". A newline byte is
      // never the second half of a code page 936 character, so no character is split. On the final
      // turn the end is the last byte, and "cd" goes out too.
      std::size_t end = pending.rfind('\n');
      if (final && !pending.empty()) end = pending.size() - 1;
      if (end == std::string::npos) continue;
      std::size_t from = 0;
      while (from <= end) {
        std::size_t next = pending.find('\n', from);
        if (next == std::string::npos || next > end) next = end;
        lines.emplace_back(&b->port(), pending.substr(from, next + 1 - from));
        from = next + 1;
      }
      pending.erase(0, end + 1);
    }
    // Log lines must take the place of the progress block, which is drawn again below them.
    // Zeroing `drawn_` keeps the later CursorUp from climbing over the lines just printed.
    if (!lines.empty() && drawn_ > 0) {
      CursorUp(drawn_);
      EraseDown();
      drawn_ = 0;
    }
    for (const auto& [port, text] : lines) {
      WriteOut("[" + *port + "] ");
      // An unfinished last line gets a line end, or the next board's prefix would follow on the
      // same line.
      Print(text.back() == '\n' ? text : text + "\r\n");
    }
    if (!tty_) return;
    if (drawn_ > 0) CursorUp(drawn_);
    for (auto& b : boards) {
      const BoardState& s = b->state();
      // The total is 0 until the first progress report, hence the guard against dividing by it.
      // With 5120 of 20480 bytes this gives 25, and 25 / 5 fills five of the bar's twenty places.
      const int percent = s.total ? static_cast<int>(100 * s.acknowledged / s.total) : 0;
      char bar[21];
      std::fill(bar, bar + 20, ' ');
      std::fill(bar, bar + percent / 5, '#');
      bar[20] = 0;
      EraseLine();
      ErrPrintf("%-20s [%s] %3d%%  %lld/%lld bytes%s\n", b->port().c_str(), bar,
                s.done ? (b->result.status == kSuccess ? 100 : percent) : percent,
                static_cast<long long>(s.acknowledged), static_cast<long long>(s.total),
                s.done ? (b->result.status == kSuccess ? "  done" : "  failed") : "");
    }
    drawn_ = static_cast<int>(boards.size());
  }

 private:
  bool tty_;
  int drawn_ = 0;
};

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  // gmtime returns storage shared by its callers, which a call on another thread could overwrite
  // before it is formatted.
  const std::tm* utc = std::gmtime(&seconds);  // the main thread's alone
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(ms.count() % 1000));
  return out;
}

// Pads with zeros to eight digits, so 0x1a2b becomes "00001a2b"; the ninth char holds the
// terminator.
std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

void RunBoard(const FlashOptions& o, const boot::ImageLoad& image, const std::string& port,
              serial::SerialLibrary& lib, boot::PlainDownloadHost& host, BoardResult& result,
              int openGraceMs) {
  // Set before the open, so that a board whose port fails still has its name and size in the table
  // and report.
  result.port = port;
  result.total = static_cast<std::int64_t>(image.bytes.size());
  result.start = std::chrono::system_clock::now();
  // The duration comes from the steady clock, since the system clock may be set during a run; the
  // system clock gives only the start and end stamps.
  const auto start = std::chrono::steady_clock::now();
  // The options are shared by all board threads, so the port name goes into a copy.
  PortOptions line = o.line;
  line.port = port;
  int number = 0;
  result.status = OpenNamedPort(lib, line, number, openGraceMs);
  result.opened = result.status == kSuccess;
  if (result.opened) {
    result.serialNumber = lib.PortSerialNumber(number);
    serial::PortLink link(lib, number);
    boot::DownloadJob job{link, image, nullptr, PaceOf(o)};
    result.outcome = boot::RunDownload(job, host);
    result.status = StatusOf(result.outcome);
    // Confirmation reads from the same open port, so it must come before the close. A failure here
    // changes `status` but leaves `outcome` at Success, which is why `unconfirmed` exists.
    if (result.status == kSuccess)
      result.status = ConfirmBoard(
          lib, number, o, image, [&] { return host.StopRequested(); }, true, result);
    serial::CloseUnlessLost(lib, number);
  }
  result.end = std::chrono::system_clock::now();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int ConfirmBoard(serial::SerialLibrary& lib, int port, const FlashOptions& o,
                 const boot::ImageLoad& image, const std::function<bool()>& stop, bool named,
                 BoardResult& result) {
  if (o.expect.empty()) return kSuccess;
  // The expected text may refer to the image, so it is expanded against the bytes just sent before
  // the wait begins.
  const std::string expected = ExpandImageFields(o.expect, image.bytes);
  const Confirmation c = AwaitConfirmation(lib, port, expected, o.expectTimeoutS, stop);
  result.confirmation = c.line;
  if (c.confirmed) return kSuccess;
  result.unconfirmed = true;
  WriteErr(UnconfirmedText(c, expected, o.expectTimeoutS, named ? result.port : ""));
  return kNotConfirmed;
}

// The order of the tests matters: an unopened port still has the initial `outcome`, PortLost, and
// an unconfirmed board has Success, so both must be caught before the switch.
const char* OutcomeName(const BoardResult& result) {
  if (!result.opened) return "port-not-opened";
  if (result.unconfirmed) return "not-confirmed";
  switch (result.outcome) {
    case boot::Outcome::Success:
      return "success";
    case boot::Outcome::AnswerRejected:
      return "answer-rejected";
    case boot::Outcome::NoAnswer:
      return "no-answer";
    case boot::Outcome::FileNotOpened:
    case boot::Outcome::FileTooLarge:
    case boot::Outcome::ImageRefused:
      return "image-refused";
    case boot::Outcome::FullPacketFailed:
      return "full-packet-reply-wrong";
    case boot::Outcome::ShortPacketFailed:
      return "short-packet-reply-wrong";
    case boot::Outcome::EndMarkerFailed:
      return "end-marker-reply-wrong";
    case boot::Outcome::PortLost:
      return "port-lost";
    case boot::Outcome::Interrupted:
      return "interrupted";
  }
  return "unknown";
}

std::vector<BoardResult> FlashBoards(const FlashOptions& o, const boot::ImageLoad& image) {
  // The devices are numbered once, here, before any thread takes a serial layer of its own.
  for (const auto& p : o.ports) serial::AddUserPort(p);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Board>> boards;
  for (const auto& p : o.ports) boards.push_back(std::make_unique<Board>(p, mutex, changed));
  std::vector<std::unique_ptr<serial::SerialLibrary>> libs;
  std::vector<std::thread> threads;
  for (auto& b : boards) {
    // The reference is to the library object, not to the vector's element, so it stays valid when
    // `libs` grows. `libs` and `boards` must outlive the threads that use them.
    serial::SerialLibrary& lib = *libs.emplace_back(serial::NewSystemLibrary());
    threads.emplace_back([&o, &image, &lib, board = b.get()] { board->Run(o, image, lib); });
  }

  Display display(StderrIsTerminal());
  {
    std::unique_lock lock(mutex);
    for (;;) {
      // Tested under the same lock as the Update that follows: once all are done no more text can
      // come, so the final turn leaves nothing unprinted.
      const bool all =
          std::all_of(boards.begin(), boards.end(), [](const auto& b) { return b->state().done; });
      display.Update(boards, all);
      if (all) break;
      // Releases the mutex while waiting, so that the boards can report. New text or an ending
      // wakes it early; otherwise the timeout brings the progress lines up to date.
      changed.wait_for(lock, std::chrono::milliseconds(200));
    }
  }
  for (auto& t : threads) t.join();
  std::vector<BoardResult> results;
  for (auto& b : boards) results.push_back(b->result);
  return results;
}

int GangStatus(const std::vector<BoardResult>& results) {
  int status = kSuccess;
  for (const auto& r : results) status = std::max(status, r.status);
  return status;
}

std::string ResultTable(const std::vector<BoardResult>& results) {
  // The length of the heading "port", below which the column must not shrink.
  std::size_t width = 4;
  for (const auto& r : results) width = std::max(width, r.port.size());
  const int w = static_cast<int>(width);
  std::string table;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %-24s  %17s  %8s\n", w, "port", "outcome", "bytes",
                "time");
  table += line;
  for (const auto& r : results) {
    char bytes[40];
    std::snprintf(bytes, sizeof bytes, "%lld/%lld", static_cast<long long>(r.acknowledged),
                  static_cast<long long>(r.total));
    // "%6.1f s" takes eight places, matching the heading's "%8s".
    std::snprintf(line, sizeof line, "%-*s  %-24s  %17s  %6.1f s\n", w, r.port.c_str(),
                  OutcomeName(r), bytes, r.seconds);
    table += line;
  }
  return table;
}

nlohmann::ordered_json BoardJson(const BoardResult& r, const std::string& crc,
                                 const FlashOptions& o) {
  // The ordered type keeps the keys in the order they are added here.
  nlohmann::ordered_json b;
  b["port"] = r.port;
  b["outcome"] = OutcomeName(r);
  b["status"] = r.status;
  b["bytes"] = r.acknowledged;
  b["image_bytes"] = r.total;
  b["crc32"] = crc;
  b["start"] = IsoTime(r.start);
  b["end"] = IsoTime(r.end);
  b["seconds"] = r.seconds;
  b["pace"] = o.pace;
  if (!o.expect.empty()) {
    // The key is present only when a confirmation was asked for, and null when none came; the last
    // line received from an unconfirmed board is not reported.
    b["confirmation"] = r.unconfirmed || r.confirmation.empty()
                            ? nlohmann::ordered_json()
                            : nlohmann::ordered_json(r.confirmation);
  }
  return b;
}

std::string ReportJson(const std::vector<BoardResult>& results, const std::string& imagePath,
                       const boot::ImageLoad& image, const FlashOptions& o) {
  // Computed once for the whole report, as every board was sent the same bytes.
  const std::string crc = Hex8(sys::Crc32(image.bytes));
  nlohmann::ordered_json boards = nlohmann::ordered_json::array();
  for (const auto& r : results) boards.push_back(BoardJson(r, crc, o));
  nlohmann::ordered_json report;
  report["image"] = {{"path", imagePath}, {"bytes", image.bytes.size()}, {"crc32", crc}};
  report["pace"] = o.pace;
  report["status"] = GangStatus(results);
  report["boards"] = std::move(boards);
  // Paths and port names are the user's: whatever they hold, the report stays valid JSON.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace cli
