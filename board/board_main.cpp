// tarvo-board: a virtual board on a pseudo-terminal, for trying Tarvo without hardware.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "board/virtual_board.h"
#include "system/file_io.h"
#include "tarvo_version.h"

namespace {
std::atomic<bool> g_stop{false};
// Written by the handler: a write of the image that waits for a FIFO's reader ends with the
// stop.
int g_wake[2] = {-1, -1};
void OnSignal(int) {
  g_stop = true;
  if (g_wake[1] >= 0) (void)!::write(g_wake[1], "", 1);
}

// The image's file is tried before the board appears, so that one that can never be written
// is said at once, with the status tarvo-cli gives a file it cannot write; nothing is left
// where nothing was. Each image is written by the same rule again when it arrives.
// A stream (a FIFO, a terminal) is held open until the board ends, so that its reader sees
// one end after every image rather than one after this look.
int CheckImageOut(const std::string& path) {
  static sys::File held;
  sys::File out;
  int e = out.OpenWrite(path, sys::WriteMode::New);
  const bool made = e == 0;
  if (e == EEXIST) e = out.OpenWrite(path, sys::WriteMode::Keep);
  if (e == 0) {
    if (!out.IsRegular()) held = std::move(out);
    out.Close();
    if (made) sys::RemoveFile(path);
    return 0;
  }
  std::fprintf(stderr, "tarvo-board: cannot write the image to %s: %s\n", path.c_str(),
               sys::FileErrorText(e, out.refusedLink()).c_str());
  return 5;
}

// False when stopped first.
bool WaitUntil(std::chrono::steady_clock::time_point when) {
  // The board is a stand-in for a person's hand: a few milliseconds late is nothing.
  while (!g_stop && std::chrono::steady_clock::now() < when)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !g_stop;
}

// Each appearance is a board of its own, on a new pseudo-terminal, as a board plugged in
// is a new device; its going hangs the line up and removes the link, as a pulled cable does.
void RunSchedule(const board::BoardOptions& o, const std::vector<int>& schedule) {
  const auto start = std::chrono::steady_clock::now();
  auto at = [&](std::size_t i) { return start + std::chrono::milliseconds(schedule[i]); };
  for (std::size_t i = 0; i < schedule.size(); i += 2) {
    if (!WaitUntil(at(i))) return;
    board::VirtualBoard board(o);
    board.Start();
    if (i + 1 == schedule.size()) {
      WaitUntil(std::chrono::steady_clock::time_point::max());
      return;
    }
    if (!WaitUntil(at(i + 1))) return;
  }
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"tarvo-board: a virtual board with a bootloader, on a pseudo-terminal"};
  cli.set_version_flag("--version", "tarvo-board " TARVO_VERSION_TEXT);
  // The parser's own messages begin as the program's others do.
  cli.failure_message([](const CLI::App* a, const CLI::Error& e) {
    return "tarvo-board: " + CLI::FailureMessage::simple(a, e);
  });
  board::BoardOptions o;
  cli.add_option("--link", o.link, "make a symbolic link to the device at this path")
      ->check(CLI::Validator(
          [](const std::string& link) -> std::string {
            // The link is made once the board runs; a folder that is not there would only
            // fail then, after the path has been printed as if all were well.
            std::filesystem::path folder = std::filesystem::path(link).parent_path();
            if (folder.empty()) folder = ".";
            std::error_code error;
            if (!std::filesystem::is_directory(folder, error))
              return "the folder " + folder.string() + " does not exist";
            return {};
          },
          "PATH"));
  auto* link = cli.get_option("--link");
  std::vector<int> schedule;
  cli.add_option("--schedule", schedule,
                 "appear and disappear on the link in turn at these times (ms from the start, "
                 "ascending): the link is made at the first, removed at the second, made for a "
                 "fresh board at the third, and so on; after an even count the board ends")
      ->delimiter(',')
      ->type_name("MS,...")
      ->check(CLI::NonNegativeNumber)
      ->needs(link);
  std::string banner;
  auto* bannerOption = cli.add_option(
      "--banner", banner,
      "what the application prints after iap_jump_app, in place of the line naming the image's "
      "size and CRC-32 (empty: nothing)");
  cli.add_option("--image-out", o.imageOut, "write each received image to this file");
  cli.add_option("--app-interval", o.appLineIntervalMs,
                 "milliseconds between the application's lines (0: quiet)")
      ->capture_default_str();
  cli.add_flag("--bootloader", o.startInBootloader, "start in the bootloader");
  const std::map<std::string, board::BootProtocol> protocols{
      {"iap", board::BootProtocol::Iap},
      {"ymodem", board::BootProtocol::Ymodem},
      {"xmodem", board::BootProtocol::Xmodem}};
  cli.add_option("--protocol", o.protocol,
                 "what the bootloader speaks: iap (its text commands and the download's "
                 "packets), or ymodem or xmodem (a menu, found at start and after iap, whose key "
                 "1 takes the image by that protocol and whose key 2 runs the application)")
      ->transform(CLI::CheckedTransformer(protocols))
      ->default_str("iap");
  cli.add_option("--flash-size", o.flashSize,
                 "the most a YMODEM or XMODEM transfer may bring, in bytes; a larger image is "
                 "cancelled")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  cli.add_flag("--no-answer", o.noAnswer, "fault: never answer iap_down");
  cli.add_flag("--split-answer", o.splitAnswer, "fault: answer iap_down in two writes");
  cli.add_option("--wrong-reply-at", o.wrongReplyAtPacket,
                 "fault: answer packet K with one byte too many");
  cli.add_option("--reply-delay", o.replyDelayMs,
                 "wait this many ms before each reply (the board's latency)");
  std::pair<int, int> delayAt{0, 0};
  cli.add_option("--reply-delay-at", delayAt,
                 "fault: wait MS more before the reply to packet K only (K:MS, K from 1, the "
                 "end marker counted)")
      ->delimiter(':')
      ->type_name("K:MS");
  cli.add_option("--hang-up-at", o.hangUpAtPacket,
                 "fault: hang up when packet K arrives (block K of a menu's transfer, block 0 "
                 "counted)");
  cli.add_option("--nak-at", o.nakAtBlock,
                 "fault: refuse block K of a menu's transfer once, as a bad block (K from 1, "
                 "block 0 counted)");
  cli.add_option("--cancel-at", o.cancelAtBlock,
                 "fault: cancel a menu's transfer (CAN CAN) when block K arrives");
  cli.add_flag("--hang-up-before-answer", o.hangUpBeforeAnswer,
               "fault: hang up when iap_down arrives, before any answer");
  cli.add_option("--baud", o.baud,
                 "emulate a line at this baud rate (10 bit times a byte, both ways); with "
                 "--reply-delay as the board's latency, a line emulator for honest timings")
      ->check(CLI::NonNegativeNumber);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    // A usage error ends with 2, as tarvo-cli's do.
    cli.exit(e);
    return 2;
  }
  std::tie(o.replyDelayAtPacket, o.replyDelayAtPacketMs) = delayAt;
  if (bannerOption->count() > 0) o.banner = banner;
  if (!std::is_sorted(schedule.begin(), schedule.end())) {
    std::fprintf(stderr, "tarvo-board: --schedule: the times must ascend\n");
    return 2;
  }
  if (!o.imageOut.empty())
    if (int status = CheckImageOut(o.imageOut)) return status;
  if (::pipe(g_wake) == 0) {
    for (const int fd : g_wake) fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(g_wake[1], F_SETFL, O_NONBLOCK);
    sys::SetOutputStop(g_wake[0]);
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (schedule.empty()) {
    board::VirtualBoard board(o);
    std::printf("%s\n", o.link.empty() ? board.path().c_str() : o.link.c_str());
    std::fflush(stdout);
    board.Run(g_stop);
    return 0;
  }
  std::printf("%s\n", o.link.c_str());
  std::fflush(stdout);
  RunSchedule(o, schedule);
  return 0;
}
