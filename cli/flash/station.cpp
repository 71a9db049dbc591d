#include "cli/flash/station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bootloader/plain_host.h"
#include "cli/common/console.h"
#include "cli/common/port_open.h"
#include "cli/common/signals.h"
#include "cli/common/status.h"
#include "cli/flash/board_run.h"
#include "cli/flash/board_tracker.h"
#include "cli/flash/record.h"
#include "cli/flash/report.h"
#include "serial/device_watcher.h"
#include "serial/serial_library.h"
#include "system/clock.h"
#include "system/crc32.h"
#include "system/file_io.h"
#include "system/host.h"
#include "system/waiter.h"

namespace cli {
namespace {

using Steady = std::chrono::steady_clock;

// Where a watch has no notice from the system (a folder made after the start, a system
// whose notices are missed), the ports are looked at again this often all the same.
constexpr auto kLookEvery = std::chrono::milliseconds(500);
// Where arrivals are seen as the kernel makes a node (no device manager tells them), a USB
// adapter's node appears before the device manager has given it its group, and another
// program (a modem manager) may probe a new port for a moment: the open is tried again for this
// long before the board counts as failed. Where the device manager tells each arrival once it
// has set the device up, the board is opened on that news, with no guess.
constexpr int kOpenGraceMs = 2000;
// A network port has no device to watch: its server is tried again this long after a try
// found nobody there, or after the connection that held its board ended.
constexpr auto kNetRetry = std::chrono::seconds(1);

// The second stop signal interrupts the boards as a flash's first would: after the packet in
// flight.
class StationHost : public boot::PlainDownloadHost {
 public:
  bool StopRequested() override { return StopSignalCount() >= 2; }
};

// One appearance of a port, flashed on a thread of its own.
struct Slot {
  std::string port;
  std::string device;
  Steady::time_point appeared, ended;
  std::unique_ptr<serial::SerialLibrary> lib;
  BoardResult result;
  // A network port's: flashed only where it was not already there at the start; its messages
  // wait for its result, since a try that finds no board says only what changed.
  bool net = false;
  bool flash = true;
  std::string saidLater;
  // Under the station's mutex: the result is whole; the thread has ended.
  bool reported = false;
  bool done = false;
  bool printed = false;  // the station's own thread's
  // Woken to let go of a network port the station holds.
  sys::Waiter release;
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

// A station that can no longer keep its record flashes no more boards that it could not
// record; those in progress end as they would, their ports given back as at any end.
bool StopWatchingUnrecorded(bool watching, std::size_t inProgress) {
  if (!watching) return false;
  if (inProgress == 0)
    ErrPrintf("tarvo-cli: stopped watching, since the report cannot be written\n");
  else
    ErrPrintf(
        "tarvo-cli: stopped watching, since the report cannot be written; %zu board(s) in "
        "progress finish\n",
        inProgress);
  return false;
}

// Until the watch has news, a board's thread ends or speaks, a stop signal comes, or, while
// watching, the next look falls due. Once the station no longer watches, the watch and the
// signal (whose handle stays ready) are left out, and only the boards wake it.
void WaitForNews(sys::Waiter& waiter, const serial::DeviceWatcher& watcher, bool watching,
                 Steady::time_point lookDue) {
  if (!watching) return waiter.Wait({}, -1);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(lookDue - Steady::now());
  waiter.Wait({watcher.Handle(), StopSignalHandle()},
              static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
}

// A network port's board stays the one flashed while the connection to its server stands, so
// the station holds it until the server lets go (the board gone) or the station is let go of.
void HoldUntilLost(serial::SerialLibrary& lib, int port, std::intptr_t release) {
  char unread[512];
  while (lib.SerialWaitInputOr(port, {release, StopSignalHandle()}, -1) == 1)
    if (lib.SerialRead(port, unread, sizeof unread) < 0) return;
}

// A network port named to the station, tried whenever it is not held.
struct NetPort {
  std::string url;
  Steady::time_point due;
  bool atStart = true;
  std::string refusal;  // the last try's, said once per change
};

}  // namespace

int Station(const FlashOptions& o, const std::string& imagePath, const boot::ImageLoad& image) {
  const std::string crc = sys::Crc32Text(image.bytes);
  serial::DeviceWatcher watcher;
  std::vector<std::string> patterns;
  std::vector<NetPort> netPorts;
  for (const auto& pattern : o.portGlobs) {
    if (IsNetworkPort(pattern))
      netPorts.push_back({pattern, Steady::now(), !o.includePresent, {}});
    else
      patterns.push_back(pattern);
  }
  for (const auto& pattern : patterns) watcher.AddPattern(pattern);
  // Only network ports named: no device of the system's is the station's.
  const bool devicesWatched = !patterns.empty() || netPorts.empty();
  const int graceMs = watcher.ArrivalsSettled() ? 0 : kOpenGraceMs;
  const auto devices = [&o, &watcher, &patterns, devicesWatched] {
    if (!devicesWatched) return std::vector<serial::PresentDevice>{};
    std::vector<serial::PresentDevice> found = watcher.Present(patterns);
    // A pattern wide enough to take in the report itself must not flash it.
    if (!o.report.empty())
      std::erase_if(found, [&](const auto& d) { return sys::SameFile(d.name, o.report); });
    return found;
  };
  BoardTracker boards;
  boards.Start(devices(), o.includePresent, Steady::now());
  // The report is made once the ports present at the start are known, so that its
  // appearance tells a script that a board plugged in from then on counts as new; no
  // board has been touched yet.
  std::mutex mutex;
  // Woken by the watch, the stop signals, the boards' threads and the record's, each at once.
  sys::Waiter waiter;
  // The boards' and the record's messages, whole lines, until this thread prints them: one
  // writer for standard error.
  std::string said;
  const MessageSink say = [&](std::string_view text) {
    std::lock_guard lock(mutex);
    said.append(text);
    waiter.Wake();
  };
  StationRecord record(o.report, say);
  if (record.wanted()) {
    if (const int error = record.Open()) {
      ErrPrintf("tarvo-cli: cannot write the report %s: %s\n", o.report.c_str(),
                sys::FileErrorText(error, record.refusedLink()).c_str());
      return kFileFailed;
    }
  }
  std::string where;
  if (devicesWatched) where = "new serial ports";
  for (std::size_t i = 0; i < patterns.size(); ++i)
    where += (i == 0 ? " matching " : " or ") + patterns[i];
  for (std::size_t i = 0; i < netPorts.size(); ++i)
    where += (i == 0 ? (devicesWatched ? ", and boards behind " : "boards behind ") : ", ") +
             netPorts[i].url;
  ErrPrintf(
      "tarvo-cli: watching for %s; each is flashed once with %s (%zu bytes, CRC-32 "
      "%s); Ctrl+C stops watching\n",
      where.c_str(), imagePath.c_str(), image.bytes.size(), crc.c_str());
  std::optional<RecordWriter> writer;
  if (record.wanted()) writer.emplace(record, [&waiter] { waiter.Wake(); });
  bool recordStopped = false;

  const std::string host = sys::HostName();
  std::list<Slot> active;
  std::map<std::string, int> totals;
  int status = kSuccess;
  int started = 0;
  bool watching = true;
  auto lastLook = Steady::now();
  auto woke = lastLook;
  // A board's flash on a thread of its own; a network port's board, once flashed, is held
  // until its server lets go, and where it was there at the start it is only held.
  const auto start = [&](const std::string& port, const std::string& device, Steady::time_point at,
                         bool net, bool flash) {
    Slot& slot = active.emplace_back();
    slot.port = port;
    slot.device = device;
    slot.appeared = at;
    slot.net = net;
    slot.flash = flash;
    slot.lib = NewPortLibrary();
    slot.thread = std::jthread([&o, &image, &mutex, &waiter, &say, graceMs, s = &slot] {
      const auto post = [&](const BoardResult& r) {
        std::lock_guard lock(mutex);
        if (s->reported) return;
        s->result = r;
        s->ended = Steady::now();
        s->reported = true;
        waiter.Wake();
      };
      StationHost boardHost;
      BoardResult result;
      BoardRun run{o, image, s->port, *s->lib, boardHost, graceMs};
      run.say = say;
      if (s->net) {
        run.say = [&](std::string_view text) {
          std::lock_guard lock(mutex);
          s->saidLater.append(text);
        };
        run.ended = [&](serial::SerialLibrary& lib, int port, const BoardResult& r) {
          post(r);
          HoldUntilLost(lib, port, s->release.Handle());
        };
      }
      if (s->flash) {
        RunBoard(run, result);
      } else {
        PortOptions line = o.line;
        line.port = s->port;
        int number = 0;
        result.port = s->port;
        result.opened = OpenNamedPort(*s->lib, line, number, 0, run.say) == kSuccess;
        if (result.opened) {
          HoldUntilLost(*s->lib, number, s->release.Handle());
          serial::CloseUnlessLost(*s->lib, number);
        }
      }
      post(result);
      std::lock_guard lock(mutex);
      s->done = true;
      waiter.Wake();
    });
  };
  for (;;) {
    // Each ended slot's thread joins as the list goes, at the end of the turn.
    std::list<Slot> ended;
    std::vector<std::pair<Slot*, std::string>> results;
    std::string messages;
    {
      std::lock_guard lock(mutex);
      for (auto it = active.begin(); it != active.end();) {
        auto next = std::next(it);
        if (it->reported && !it->printed) {
          it->printed = true;
          results.push_back({&*it, it->saidLater});
        }
        if (it->done) ended.splice(ended.end(), active, it);
        it = next;
      }
      messages.swap(said);
    }
    // A board's messages come before its outcome.
    SayOnStandardError(messages);
    const auto now = Steady::now();
    for (Slot& slot : ended) {
      if (!slot.net) continue;
      NetPort& net = *std::find_if(netPorts.begin(), netPorts.end(),
                                   [&](const NetPort& n) { return n.url == slot.port; });
      net.due = now + kNetRetry;
      net.atStart = false;
      if (slot.result.opened) {
        net.refusal.clear();
      } else {
        if (slot.flash) --started;
        if (slot.saidLater != net.refusal) SayOnStandardError(slot.saidLater);
        net.refusal = slot.saidLater;
      }
    }
    for (auto& [board, later] : results) {
      Slot& slot = *board;
      if (slot.net && (!slot.flash || !slot.result.opened)) continue;
      SayOnStandardError(later);
      BoardResult& r = slot.result;
      // From the port's appearance, as the operator sees a board's time.
      r.seconds = std::chrono::duration<double>(slot.ended - slot.appeared).count();
      WriteOut(OutcomeLine(r));
      ++totals[OutcomeName(r)];
      status = std::max(status, r.status);
      if (writer) writer->Post(StationLine(r, crc, o, imagePath, host), r.port);
    }
    // A network port held after its flash is no board in progress.
    const auto inProgress = static_cast<std::size_t>(std::count_if(
        active.begin(), active.end(), [](const Slot& s) { return s.flash && !s.printed; }));
    if (writer && writer->failed() && !recordStopped) {
      recordStopped = true;
      watching = StopWatchingUnrecorded(watching, inProgress);
    }
    if (watching && StopSignalCount() >= 1) {
      watching = false;
      if (inProgress == 0)
        ErrPrintf("tarvo-cli: stopped watching\n");
      else
        ErrPrintf(
            "tarvo-cli: stopped watching; %zu board(s) in progress finish (Ctrl+C "
            "again interrupts them)\n",
            inProgress);
    }
    if (watching && o.count > 0 && started >= o.count) watching = false;
    if (!watching)
      for (Slot& slot : active)
        if (slot.net) slot.release.Wake();
    if (!watching && active.empty()) break;

    // A board's appearance is the wake that brought its notice.
    if (watching && (watcher.Changed() || woke - lastLook >= kLookEvery)) {
      lastLook = woke;
      boards.Look(devices(), woke);
    }
    auto& owed = boards.owed();
    for (auto it = owed.begin(); watching && it != owed.end();) {
      if (o.count > 0 && started >= o.count) break;
      // A board back while its last flash still ends waits for that one, as does a name
      // that a board still ending holds.
      const bool busy = std::any_of(active.begin(), active.end(), [&](const Slot& s) {
        return s.device == it->device || s.port == it->port;
      });
      if (busy) {
        ++it;
        continue;
      }
      // Numbered here, on the one thread that numbers devices, before its board's own
      // serial layer is made.
      NamePort(it->port);
      start(it->port, it->device, it->at, false, true);
      ++started;
      it = owed.erase(it);
    }
    auto due = lastLook + kLookEvery;
    for (NetPort& net : netPorts) {
      if (!watching || std::any_of(active.begin(), active.end(),
                                   [&](const Slot& s) { return s.port == net.url; }))
        continue;
      const bool flash = !net.atStart;
      if (flash && o.count > 0 && started >= o.count) continue;
      if (net.due > woke) {
        due = std::min(due, net.due);
        continue;
      }
      start(net.url, net.url, woke, true, flash);
      started += flash;
    }
    WaitForNews(waiter, watcher, watching, due);
    woke = Steady::now();
  }
  // The last boards' lines, and what their writing had to say, before the totals.
  if (writer) writer->Finish();
  SayOnStandardError(said);
  WriteErr(TotalsTable(totals));
  return record.failed() ? std::max(status, static_cast<int>(kFileFailed)) : status;
}

}  // namespace cli
