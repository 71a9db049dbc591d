/*
 * Fills the image's own figures into the expected text, then reads the board's output line by line
 * until one line holds that text, time runs out, a stop is asked for or the port fails. The
 * Confirmation built on the way keeps the last non-empty line and whether bytes came at all, and
 * the failure message is worded from these.
 */
#include "cli/flash/confirm.h"

#include <chrono>
#include <cstdio>

#include "cli/common/console.h"
#include "system/codec.h"
#include "system/crc32.h"

namespace cli {
namespace {

void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement is never itself searched and the
  // loop ends even if it contained the pattern.
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// A line as the board sent it, without its line end, in UTF-8 as the user typed the text.
std::string LineText(std::string_view raw) {
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
  return sys::GbToUtf8(raw);
}

}  // namespace

std::string ExpandImageFields(std::string_view text, std::string_view image) {
  std::string out(text);
  ReplaceAll(out, "{size}", std::to_string(image.size()));
  ReplaceAll(out, "{crc32}", sys::Crc32Text(image));
  return out;
}

Confirmation AwaitConfirmation(serial::SerialLibrary& lib, int port, const std::string& expected,
                               double timeoutS, const std::function<bool()>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutS));
  Confirmation c;
  // Holds the unfinished line between reads, so that neither the expected text nor a two-byte
  // character is missed when a read cuts it in half.
  std::string pending;
  // A line still without its end when the time is up is judged as it stands.
  auto judge = [&](std::string_view raw) {
    std::string text = LineText(raw);
    // An empty line leaves the last line with text in place for the failure message.
    if (text.empty()) return false;
    c.line = std::move(text);
    c.confirmed = c.line.find(expected) != std::string::npos;
    return c.confirmed;
  };
  for (;;) {
    // Measured anew each round against a fixed deadline, so a board that keeps printing cannot
    // prolong the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || (stop && stop())) break;
    // In slices, so that a stop is heard while a silent board is waited for.
    const int waited = lib.SerialWaitInput(port, static_cast<int>(left < 100 ? left : 100));
    if (waited < 0) break;
    if (waited == 0) continue;
    char buffer[1024];
    const int n = lib.SerialRead(port, buffer, sizeof buffer);
    if (n < 0) break;
    if (n > 0) c.received = true;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const bool done = judge(std::string_view(pending).substr(0, end + 1));
      pending.erase(0, end + 1);
      if (done) return c;
    }
  }
  // Reached after a timeout, a stop or a read failure alike: a prompt without a line end can still
  // confirm.
  judge(pending);
  return c;
}

std::string UnconfirmedText(const Confirmation& c, const std::string& expected, double timeoutS,
                            const std::string& who) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", timeoutS);
  std::string text = "tarvo-cli: ";
  if (!who.empty()) text += "[" + who + "] ";
  text += "the application did not confirm within " + std::string(seconds) + " s: no line held \"" +
          expected + "\"; ";
  text += c.line.empty() ? (c.received ? "only empty lines received" : "nothing received")
                         : "the last line received: " + Shown(c.line);
  return text + "\n";
}

}  // namespace cli
