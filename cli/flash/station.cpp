#include "cli/flash/station.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "bootloader/plain_host.h"
#include "cli/common/console.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/flash/board_run.h"
#include "cli/flash/report.h"
#include "serial/device_watcher.h"
#include "serial/serial_library.h"
#include "system/clock.h"
#include "system/crc32.h"
#include "system/file_io.h"
#include "system/host.h"
#include "tarvo_version.h"

namespace cli {
namespace {

using Steady = std::chrono::steady_clock;

// Where a watch has no notice from the system (a folder made after the start, a system
// whose notices are missed), the ports are looked at again this often all the same.
constexpr auto kLookEvery = std::chrono::milliseconds(500);
// A USB adapter's node appears before the device manager has given it its group, and
// another program (a modem manager) may probe a new port for a moment: the open is tried
// again for this long before the board counts as failed.
constexpr int kOpenGraceMs = 2000;
// How often the main thread looks for notices, ends and signals between boards' endings.
constexpr auto kTurn = std::chrono::milliseconds(50);

// The second stop signal interrupts the boards as a flash's first would: after the packet in
// flight.
class StationHost : public boot::PlainDownloadHost {
 public:
  bool StopRequested() override { return StopSignalCount() >= 2; }
};

// One appearance of a port, flashed on a thread of its own.
struct Slot {
  std::string port;
  Steady::time_point appeared;
  std::unique_ptr<serial::SerialLibrary> lib;
  BoardResult result;
  bool done = false;  // under the station's mutex
  // The last member: it joins when the slot goes, before the layer it uses.
  std::jthread thread;
};

std::string ClockText() {
  std::tm local{};
  if (!sys::LocalTimeNow(local)) return "--:--:--";
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The operator's line for a board as it ends: time, port, adapter, outcome, seconds.
std::string OutcomeLine(const BoardResult& r) {
  std::string outcome = OutcomeName(r);
  if (r.status != kSuccess) outcome += " (status " + std::to_string(r.status) + ")";
  char line[1024];
  std::snprintf(line, sizeof line, "%s  %s  %s  %s  %.1f s\n", ClockText().c_str(), r.port.c_str(),
                r.serialNumber.empty() ? "-" : r.serialNumber.c_str(), outcome.c_str(), r.seconds);
  return line;
}

std::string TotalsTable(const std::map<std::string, int>& totals) {
  std::size_t width = 7;
  int all = 0;
  for (const auto& [outcome, n] : totals) {
    width = std::max(width, outcome.size());
    all += n;
  }
  const int w = static_cast<int>(width);
  std::string table;
  char line[256];
  std::snprintf(line, sizeof line, "%-*s  %6s\n", w, "outcome", "boards");
  table += line;
  for (const auto& [outcome, n] : totals) {
    std::snprintf(line, sizeof line, "%-*s  %6d\n", w, outcome.c_str(), n);
    table += line;
  }
  std::snprintf(line, sizeof line, "%-*s  %6d\n", w, "total", all);
  return table + line;
}

}  // namespace

int Station(const FlashOptions& o, const std::string& imagePath, const boot::ImageLoad& image) {
  const std::string crc = sys::Crc32Text(image.bytes);
  serial::DeviceWatcher watcher;
  for (const auto& pattern : o.portGlobs) watcher.AddPattern(pattern);
  // Each port's identity as last seen; those that appeared and wait for their flash.
  std::map<std::string, std::string> present;
  std::set<std::string> owed;
  for (const auto& d : serial::PresentDevices(o.portGlobs)) {
    present[d.name] = d.identity;
    if (o.includePresent) owed.insert(d.name);
  }
  // The report is made once the ports present at the start are known, so that its
  // appearance tells a script that a board plugged in from then on counts as new; no
  // board has been touched yet.
  sys::File report;
  if (!o.report.empty()) {
    if (const int error = report.OpenWrite(o.report, sys::WriteMode::Append)) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                sys::FileErrorText(error, report.refusedLink()).c_str());
      return kFileFailed;
    }
  }
  std::string where = "new serial ports";
  for (std::size_t i = 0; i < o.portGlobs.size(); ++i)
    where += (i == 0 ? " matching " : " or ") + o.portGlobs[i];
  ErrPrintf(
      "tarvo-cli: watching for %s; each is flashed once with %s (%zu bytes, CRC-32 "
      "%s); Ctrl+C stops watching\n",
      where.c_str(), imagePath.c_str(), image.bytes.size(), crc.c_str());

  const std::string host = sys::HostName();
  std::mutex mutex;
  std::condition_variable changed;
  // The boards' messages, whole lines, until this thread prints them: one writer for
  // standard error.
  std::string said;
  std::list<Slot> active;
  std::map<std::string, int> totals;
  int status = kSuccess;
  int started = 0;
  bool watching = true;
  bool reportFailed = false;
  auto lastLook = Steady::now();
  for (;;) {
    // Each ended slot's thread joins as the list goes, at the end of the turn.
    std::list<Slot> ended;
    std::string messages;
    {
      std::lock_guard lock(mutex);
      for (auto it = active.begin(); it != active.end();) {
        auto next = std::next(it);
        if (it->done) ended.splice(ended.end(), active, it);
        it = next;
      }
      messages.swap(said);
    }
    // A board's messages come before its outcome.
    SayOnStandardError(messages);
    for (Slot& slot : ended) {
      BoardResult& r = slot.result;
      // From the port's appearance, as the operator sees a board's time.
      r.seconds = std::chrono::duration<double>(Steady::now() - slot.appeared).count();
      WriteOut(OutcomeLine(r));
      ++totals[OutcomeName(r)];
      status = std::max(status, r.status);
      if (!report.IsOpen() || reportFailed) continue;
      nlohmann::ordered_json line = BoardJson(r, crc, o);
      line["serial_number"] = r.serialNumber.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(r.serialNumber);
      // Every line has the same fields, whether a confirmation was asked for or not.
      if (!line.contains("confirmation")) line["confirmation"] = nullptr;
      line["image"] = imagePath;
      line["host"] = host;
      line["version"] = TARVO_VERSION_TEXT;
      // One line per board, on the disk before the next: a station that loses power keeps
      // every board that ended.
      const std::string text =
          line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      int error = report.WriteAll(text.data(), text.size());
      if (error == 0) error = report.Sync();
      if (error != 0) {
        ErrPrintf("tarvo-cli: cannot write the report %s: %s; the boards go on\n", o.report.c_str(),
                  std::strerror(error));
        reportFailed = true;
      }
    }
    if (watching && StopSignalCount() >= 1) {
      watching = false;
      if (active.empty())
        ErrPrintf("tarvo-cli: stopped watching\n");
      else
        ErrPrintf(
            "tarvo-cli: stopped watching; %zu board(s) in progress finish (Ctrl+C "
            "again interrupts them)\n",
            active.size());
    }
    if (watching && o.count > 0 && started >= o.count) watching = false;
    if (!watching && active.empty()) break;

    const auto now = Steady::now();
    if (watching && (watcher.Changed() || now - lastLook >= kLookEvery)) {
      lastLook = now;
      std::map<std::string, std::string> seen;
      for (const auto& d : serial::PresentDevices(o.portGlobs)) {
        // A pattern wide enough to take in the report itself must not flash it.
        if (report.IsOpen() && sys::SameFile(d.name, o.report)) continue;
        seen[d.name] = d.identity;
      }
      for (const auto& [name, identity] : seen) {
        auto it = present.find(name);
        if (it == present.end() || it->second != identity) owed.insert(name);
      }
      for (auto it = owed.begin(); it != owed.end();)
        it = seen.count(*it) ? std::next(it) : owed.erase(it);
      present = std::move(seen);
    }
    for (auto it = owed.begin(); watching && it != owed.end();) {
      if (o.count > 0 && started >= o.count) break;
      // A port back while its last board still ends waits for that one.
      const bool busy =
          std::any_of(active.begin(), active.end(), [&](const Slot& s) { return s.port == *it; });
      if (busy) {
        ++it;
        continue;
      }
      // Numbered here, on the one thread that numbers devices, before its board's own
      // serial layer is made.
      serial::AddUserPort(*it);
      Slot& slot = active.emplace_back();
      slot.port = *it;
      slot.appeared = Steady::now();
      slot.lib = serial::NewSystemLibrary();
      slot.thread = std::jthread([&o, &image, &mutex, &changed, &said, s = &slot] {
        StationHost boardHost;
        BoardResult result;
        BoardRun run{o, image, s->port, *s->lib, boardHost, kOpenGraceMs};
        run.say = [&](std::string_view text) {
          std::lock_guard lock(mutex);
          said.append(text);
          changed.notify_all();
        };
        RunBoard(run, result);
        std::lock_guard lock(mutex);
        s->result = std::move(result);
        s->done = true;
        changed.notify_all();
      });
      ++started;
      it = owed.erase(it);
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kTurn);
  }
  WriteErr(TotalsTable(totals));
  if (reportFailed && status == kSuccess) return kFileFailed;
  return status;
}

}  // namespace cli
