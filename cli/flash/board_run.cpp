#include "cli/flash/board_run.h"

#include <algorithm>

#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "cli/flash/confirm.h"
#include "cli/flash/outcome.h"
#include "serial/port.h"
#include "system/codec.h"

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
  const std::string expected = ExpandImageFields(o.expect, SentImage(o, run.image.bytes));
  const Confirmation c = AwaitConfirmation(run.lib, port, expected, o.expectTimeoutS,
                                           [&] { return run.host.StopRequested(); });
  result.confirmation = c.line;
  if (c.confirmed) return kSuccess;
  result.unconfirmed = true;
  run.say(UnconfirmedText(c, expected, o.expectTimeoutS, run.named ? result.port : ""));
  return kNotConfirmed;
}

// The port as a sender sees it: every read takes one byte. A sender reads only the receiver's
// one-byte answers; one at a time, what the bootloader says after its last answer (the
// application's banner) stays in the port for the confirmation.
class OneByteReads : public serial::SerialLibrary {
 public:
  explicit OneByteReads(serial::SerialLibrary& lib) : lib_(lib) {}
  int SerialOpen(int port) override { return lib_.SerialOpen(port); }
  int SerialClose(int port) override { return lib_.SerialClose(port); }
  int SerialProbe(int port) override { return lib_.SerialProbe(port); }
  int SerialControlA(int port, int value) override { return lib_.SerialControlA(port, value); }
  int SerialControlB(int port, int value) override { return lib_.SerialControlB(port, value); }
  int SerialSetParams(int port, int baudCode, int mode) override {
    return lib_.SerialSetParams(port, baudCode, mode);
  }
  int SerialFlush(int port, int what) override { return lib_.SerialFlush(port, what); }
  int SerialWrite(int port, const void* bytes, int count) override {
    return lib_.SerialWrite(port, bytes, count);
  }
  int SerialRead(int port, void* buffer, int size) override {
    return lib_.SerialRead(port, buffer, std::min(size, 1));
  }
  int SerialWaitInput(int port, int timeoutMs) override {
    return lib_.SerialWaitInput(port, timeoutMs);
  }
  int SerialSetRate(int port, int baud, int mode, std::string& why) override {
    return lib_.SerialSetRate(port, baud, mode, why);
  }

 private:
  serial::SerialLibrary& lib_;
};

xfer::Protocol TransferProtocolOf(const std::string& name) {
  if (name == "ymodem") return xfer::Protocol::Ymodem;
  if (name == "xmodem-1k") return xfer::Protocol::Xmodem1k;
  // 128-byte blocks with the CRC the receiver asks for, or the checksum if it asks for that.
  return xfer::Protocol::XmodemCrc;
}

// How long the sender waits for the receiver's first 'C' or NAK after --enter: as long as
// the written protocol waits for its answer to iap_down.
constexpr std::uint32_t kStartWaitMs = 10000;

// Sends the image as a file on the open `port`; the ending goes into `result`.
void TransferImage(const BoardRun& run, int port, const std::string& bytes, BoardResult& result) {
  const FlashOptions& o = run.options;
  OneByteReads reads(run.lib);
  xfer::Endpoint end{reads, port};
  end.timeouts.startMs = kStartWaitMs;
  end.hooks.progress = [&](const xfer::Progress& p) {
    const int position = p.total > 0 ? static_cast<int>(1 + 1000 * p.done / p.total) : 1;
    run.host.SetProgress({position, p.done, p.total});
  };
  end.hooks.cancel = [&] { return run.host.StopRequested(); };
  end.hooks.note = [&](std::string_view text) {
    run.host.AppendLog(std::string(text) + "\r\n");
    run.host.ShowLog();
  };
  const std::string protocol = o.protocol == "ymodem" ? "YMODEM" : "XMODEM";
  // The log is code page 936; block 0 carries the name's own bytes.
  end.hooks.note("Sending " +
                 (o.protocol == "ymodem" ? sys::PathToText(o.imageName) + ", " : std::string()) +
                 std::to_string(bytes.size()) + " bytes by " + protocol +
                 "; waiting for the receiver's start");
  const xfer::Result r =
      xfer::Send(end, TransferProtocolOf(o.protocol), {{o.imageName, bytes, o.imageMtime}});
  result.transfer = r.status;
  result.transferDetail = r.detail;
  switch (r.status) {
    case xfer::Status::Success:
      end.hooks.note(protocol + " transfer complete");
      result.outcome = boot::Outcome::Success;
      break;
    case xfer::Status::PortLost:
      result.outcome = boot::Outcome::PortLost;
      break;
    case xfer::Status::Cancelled:
      result.outcome = boot::Outcome::Interrupted;
      break;
    default:
      end.hooks.note(protocol + " transfer failed: " + r.detail);
      // An outcome that reads as no success; the transfer's own ending names what it was.
      result.outcome = boot::Outcome::ImageRefused;
      break;
  }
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

std::string SentImage(const FlashOptions& o, const std::string& image) {
  if (o.protocol != "xmodem" && o.protocol != "xmodem-1k") return image;
  const std::size_t block = o.protocol == "xmodem" ? 128 : 1024;
  std::string padded = image;
  padded.resize((image.size() + block - 1) / block * block, static_cast<char>(xfer::kSub));
  return padded;
}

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
      } else if (run.options.protocol != "iap") {
        TransferImage(run, number, SentImage(run.options, run.image.bytes), result);
      } else {
        boot::DownloadJob job{link, run.image, nullptr, PaceOf(run.options)};
        result.outcome = boot::RunDownload(job, run.host);
      }
      result.downloadSeconds = SecondsSince(downloadStart);
    }
    result.status = result.transfer ? TransferStatusOf(*result.transfer) : StatusOf(result.outcome);
    if (run.downloaded) run.downloaded(run.lib, number, result);
    if (result.status == kSuccess) result.status = ConfirmBoard(run, number, result);
    if (run.ended) {
      result.end = std::chrono::system_clock::now();
      result.seconds = SecondsSince(start);
      run.ended(run.lib, number, result);
    }
    serial::CloseUnlessLost(run.lib, number);
  }
  result.end = std::chrono::system_clock::now();
  result.seconds = SecondsSince(start);
}

}  // namespace cli
