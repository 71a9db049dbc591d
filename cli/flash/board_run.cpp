#include "cli/flash/board_run.h"

#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "cli/flash/confirm.h"
#include "cli/flash/outcome.h"
#include "serial/port.h"

namespace cli {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// Notes each acknowledged count in `result` beside what the host does with the progress, for
// as long as it lives.
class ProgressNoted {
 public:
  ProgressNoted(boot::PlainDownloadHost& host, BoardResult& result)
      : host_(host), shown_(host.onProgress) {
    host_.onProgress = [this, &result](const boot::Progress& p) {
      result.acknowledged = p.acknowledged;
      if (shown_) shown_(p);
    };
  }
  ~ProgressNoted() { host_.onProgress = std::move(shown_); }
  ProgressNoted(const ProgressNoted&) = delete;
  ProgressNoted& operator=(const ProgressNoted&) = delete;

 private:
  boot::PlainDownloadHost& host_;
  std::function<void(const boot::Progress&)> shown_;
};

// After a successful download on the open `port`: awaits the line the options expect, notes
// it in `result` and returns kSuccess or kNotConfirmed, the latter with a line said.
int ConfirmBoard(const BoardRun& run, int port, BoardResult& result) {
  const FlashOptions& o = run.options;
  if (o.expect.empty()) return kSuccess;
  const std::string expected = ExpandImageFields(o.expect, run.image.bytes);
  const Confirmation c = AwaitConfirmation(run.lib, port, expected, o.expectTimeoutS,
                                           [&] { return run.host.StopRequested(); });
  result.confirmation = c.line;
  if (c.confirmed) return kSuccess;
  result.unconfirmed = true;
  run.say(UnconfirmedText(c, expected, o.expectTimeoutS, run.named ? result.port : ""));
  return kNotConfirmed;
}

// Sends --enter's bytes, the key or command that starts the bootloader: false when the port
// is gone.
bool Enter(const BoardRun& run, int port) {
  const std::string& bytes = run.options.enter;
  if (bytes.empty()) return true;
  return run.lib.SerialWrite(port, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

}  // namespace

void RunBoard(const BoardRun& run, BoardResult& result) {
  result.port = run.port;
  result.total = static_cast<std::int64_t>(run.image.bytes.size());
  result.start = std::chrono::system_clock::now();
  const auto start = Steady::now();
  PortOptions line = run.options.line;
  line.port = run.port;
  int number = 0;
  result.status = OpenNamedPort(run.lib, line, number, run.openGraceMs, run.say);
  result.opened = result.status == kSuccess;
  if (result.opened) {
    result.serialNumber = run.lib.PortSerialNumber(number);
    {
      // How far the board got is the result's, whatever else the host shows of it; the
      // host's own is given back however the download ends.
      ProgressNoted noted(run.host, result);
      serial::PortLink link(run.lib, number);
      const auto downloadStart = Steady::now();
      if (!Enter(run, number)) {
        result.outcome = boot::Outcome::PortLost;
      } else {
        boot::DownloadJob job{link, run.image, nullptr, PaceOf(run.options)};
        result.outcome = boot::RunDownload(job, run.host);
      }
      result.downloadSeconds = SecondsSince(downloadStart);
    }
    result.status = StatusOf(result.outcome);
    if (run.downloaded) run.downloaded(run.lib, number, result);
    if (result.status == kSuccess) result.status = ConfirmBoard(run, number, result);
    serial::CloseUnlessLost(run.lib, number);
  }
  result.end = std::chrono::system_clock::now();
  result.seconds = SecondsSince(start);
}

}  // namespace cli
