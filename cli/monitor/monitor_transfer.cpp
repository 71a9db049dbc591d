/*
 * Carries out one file transfer of the monitor, from the question for paths to the closing mark
 * line. A send edits its line in a PathPrompt, splits the accepted text into paths and reads the
 * files whole before the port is used; a receive skips all that and writes into the folder of the
 * setup. While the transfer runs, it calls back through hooks for progress, notes and cancelling,
 * and the cancel hook is where the host's keys are read.
 */
#include "cli/monitor/monitor_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/common/console.h"
#include "cli/common/outgoing_file.h"
#include "cli/common/progress.h"
#include "cli/monitor/monitor_view.h"
#include "system/file_io.h"
#include "system/path.h"
#include "transfer/received_files.h"
#include "transfer/transfer.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
constexpr char kSeparator = '\\';
#else
constexpr std::string_view kSeparators = "/";
constexpr char kSeparator = '/';
#endif

// The keys that end a transfer early.
constexpr std::string_view kCancelKeys = "\x03\x1B";

// Goes through u8string because on Windows a path made from plain char text is read in the
// system's code page, not as UTF-8.
fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Joined(const std::vector<std::string>& words, std::string_view between) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += between;
    text += Shown(w);
  }
  return text;
}

struct Kind {
  const char* what;  // as messages and marks name it
  bool sending;
  xfer::Protocol protocol;
};

Kind KindOf(TransferKind kind) {
  switch (kind) {
    case TransferKind::SendYmodem:
      return {"YMODEM send", true, xfer::Protocol::Ymodem};
    case TransferKind::SendXmodem1k:
      return {"XMODEM-1K send", true, xfer::Protocol::Xmodem1k};
    case TransferKind::ReceiveYmodem:
      return {"YMODEM receive", false, xfer::Protocol::Ymodem};
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn of
  // a kind left out.
  return {"?", false, xfer::Protocol::Ymodem};
}

// The paths from the status line; empty when the user gave up or gave none.
std::vector<std::string> AskPaths(TransferKind kind, const TransferSetup& setup,
                                  TransferHost& host) {
  const char* ask = kind == TransferKind::SendYmodem
                        ? "YMODEM send of (paths; Tab completes, Esc gives up): "
                        : "XMODEM-1K send of (a path; Tab completes, Esc gives up): ";
  // Redrawn at every key on a terminal; a log gets the line once, as it was taken.
  const bool drawn = StderrIsTerminal();
  PathPrompt prompt;
  const auto draw = [&] {
    if (!drawn) return;
    EraseLine();
    ErrPrintf("tarvo-cli: %s%s", ask, Shown(prompt.text()).c_str());
  };
  draw();
  // Keys typed before the prompt came up are fed first, so that a path typed quickly is not lost.
  std::string keys = setup.typedAhead;
  for (;;) {
    if (!keys.empty()) {
      prompt.Feed(keys);
      if (prompt.TakeStuck() && drawn) ErrPrintf("\a");
      const std::vector<std::string> choices = prompt.TakeChoices();
      if (!choices.empty()) {
        if (drawn) EraseLine();
        ErrPrintf("tarvo-cli: %s\n", Joined(choices, "  ").c_str());
      }
      // Also puts the line back under a list of choices just printed.
      if (prompt.state() == PathPrompt::State::Editing) draw();
    }
    // The state is looked at before the host, so an Enter already typed still counts when the
    // monitor is ending. Leaving here while still Editing is treated as giving up below.
    if (prompt.state() != PathPrompt::State::Editing) break;
    if (!host.KeepGoing()) break;
    keys = host.Keys(true);
  }
  if (drawn) EraseLine();
  const std::vector<std::string> paths = SplitPaths(prompt.text());
  // A line of spaces alone has no paths and ends like an Esc.
  if (prompt.state() != PathPrompt::State::Taken || paths.empty()) {
    ErrPrintf("tarvo-cli: %s given up; nothing sent\n", KindOf(kind).what);
    return {};
  }
  ErrPrintf("tarvo-cli: %s%s\n", ask, Shown(prompt.text()).c_str());
  // An unquoted space parts paths, so `my file.bin` counts as two and is refused here, while `"my
  // file.bin"` is one.
  if (kind == TransferKind::SendXmodem1k && paths.size() > 1) {
    ErrPrintf("tarvo-cli: XMODEM-1K sends one file, and %zu were given; nothing sent\n",
              paths.size());
    return {};
  }
  return paths;
}

// The files read whole; false after a message when one cannot be.
bool ReadFiles(const std::vector<std::string>& paths, std::vector<xfer::OutgoingFile>& files) {
  for (const std::string& path : paths) {
    std::string why;
    std::optional<xfer::OutgoingFile> file = ReadOutgoingFile(path, why);
    if (!file) {
      ErrPrintf("tarvo-cli: cannot send %s: %s; nothing sent\n", Shown(path).c_str(), why.c_str());
      // One unreadable file stops the whole send; the files already read are dropped by the caller
      // and nothing has reached the port.
      return false;
    }
    files.push_back(std::move(*file));
  }
  return true;
}

std::string EndText(const xfer::Result& r) {
  std::string text = xfer::StatusName(r.status);
  if (!r.detail.empty()) text += " (" + r.detail + ")";
  return text;
}

}  // namespace

// Quotes switch the meaning of a space wherever they stand and are dropped themselves: `"my file"
// a"b c"d` gives `my file` and `ab cd`. A quote left open runs to the end of the text.
std::vector<std::string> SplitPaths(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, begun = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
      // `begun` tells a word from a gap: `""` yields an empty word, while several spaces in a row
      // yield none.
      begun = true;
    } else if (c == ' ' && !quoted) {
      if (begun) words.push_back(word);
      word.clear();
      begun = false;
    } else {
      word += c;
      begun = true;
    }
  }
  if (begun) words.push_back(word);
  return words;
}

// Stops at the first key that ends the editing. The state stays as it is afterwards, so later
// calls take nothing.
PathPrompt::State PathPrompt::Feed(std::string_view keys) {
  for (std::size_t i = 0; i < keys.size() && state_ == State::Editing; ++i) {
    const char c = keys[i];
    switch (c) {
      case '\r':
      case '\n':
        state_ = State::Taken;
        break;
      case kCtrlC:
        state_ = State::GivenUp;
        break;
      case '\x1B':
        // A key that sends a sequence (an arrow, Home) is no Esc: it is passed over whole.
        if (i + 1 < keys.size() && (keys[i + 1] == '[' || keys[i + 1] == 'O')) {
          // For Esc [ 3 ~ this steps to the 3, then on to the ~, the first byte from 0x40 to 0x7E;
          // the outer loop steps past it. The sequence is known only when its second byte comes in
          // the same call; an Esc at the end of `keys` gives up.
          i += 2;
          while (i < keys.size() && (keys[i] < 0x40 || keys[i] > 0x7E)) ++i;
          break;
        }
        state_ = State::GivenUp;
        break;
      case '\x7F':
      case '\b':
        // Removes one whole character: for C3 A9 the continuation byte A9 goes here and the lead
        // byte C3 below.
        while (!text_.empty() && (static_cast<unsigned char>(text_.back()) & 0xC0) == 0x80)
          text_.pop_back();
        if (!text_.empty()) text_.pop_back();
        break;
      case '\x15':  // Ctrl+U
        text_.clear();
        break;
      case '\t':
        Complete();
        break;
      default:
        // The cast matters where char is signed: the bytes of a non-ASCII character would be
        // negative there and be dropped as control keys.
        if (static_cast<unsigned char>(c) >= 0x20) text_ += c;
        break;
    }
  }
  return state_;
}

// Lists the folder of the last path and adds what all matching names share. With only log1.txt and
// log2.txt matching, `a.bin lo` becomes `a.bin log`; a second Tab adds nothing and offers both
// names.
void PathPrompt::Complete() {
  // The path being typed: what follows the last space outside quotes.
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '"') quoted = !quoted;
    if (text_[i] == ' ' && !quoted) start = i + 1;
  }
  std::string typed = text_.substr(start);
  const bool hadQuote = typed.find('"') != std::string::npos;
  // Without its quotes the typed path can name a folder and be compared in length with the
  // completed one.
  std::erase(typed, '"');
  const std::size_t cut = typed.find_last_of(kSeparators);
  // The folder keeps its separator: `logs/ap` parts into `logs/` and `ap`, and the two joined give
  // the typed path again.
  const std::string folder = cut == std::string::npos ? std::string() : typed.substr(0, cut + 1);
  const std::string begun = typed.substr(folder.size());
  struct Found {
    std::string name;
    bool folder;
  };
  std::vector<Found> found;
  std::error_code e;
  // The error code keeps a missing or unreadable folder from throwing; the loop then ends with
  // nothing found, and the bell rings.
  for (fs::directory_iterator it(FromUtf8(folder.empty() ? "." : folder), e), end; !e && it != end;
       it.increment(e)) {
    std::string name = Utf8Of(it->path().filename());
    // Hidden names only when their dot was typed, as shells have it.
    if (!name.starts_with(begun) || (begun.empty() && name.starts_with('.'))) continue;
    std::error_code notFolder;
    // An entry whose type cannot be read counts as a file.
    found.push_back({std::move(name), it->is_directory(notFolder)});
  }
  if (found.empty()) {
    stuck_ = true;
    return;
  }
  std::string common = found.front().name;
  for (const Found& f : found) {
    // Cuts `common` down to the start it shares with each name in turn, so the order of the
    // listing does not matter.
    const auto diff = std::mismatch(common.begin(), common.end(), f.name.begin(), f.name.end());
    common.erase(diff.first, common.end());
  }
  // Names that part within a character have only its whole ones in common.
  common.resize(WholeCharactersEnd(common));
  std::string completed = folder + common;
  const bool one = found.size() == 1;
  // With the separator added, the next Tab looks inside the folder.
  if (one && found.front().folder) completed += kSeparator;
  // Nothing was added: a sole match is already complete, while several are offered for the user to
  // choose from.
  if (completed.size() <= typed.size()) {
    if (one) {
      stuck_ = true;
      return;
    }
    for (const Found& f : found) choices_.push_back(f.folder ? f.name + kSeparator : f.name);
    std::sort(choices_.begin(), choices_.end());
    return;
  }
  // SplitPaths would cut the path at a bare space, so a name with one gets quotes even if the user
  // typed none.
  const bool quote = hadQuote || completed.find(' ') != std::string::npos;
  text_.resize(start);
  text_ += quote ? '"' + completed : completed;
  // Only a finished file name is closed. `"my folder/` stays open, so that what is typed next
  // still belongs to the same path.
  if (quote && one && !found.front().folder) text_ += '"';
}

bool RunTransfer(TransferKind kind, const TransferSetup& setup, TransferHost& host) {
  const Kind k = KindOf(kind);
  std::vector<xfer::OutgoingFile> files;
  std::int64_t bytes = 0;
  if (k.sending) {
    const std::vector<std::string> paths = AskPaths(kind, setup, host);
    // Giving up or an unreadable file returns true, since the port is still there; the message has
    // been printed by then.
    if (paths.empty() || !ReadFiles(paths, files)) return true;
    std::vector<std::string> names;
    for (const xfer::OutgoingFile& f : files) {
      names.push_back(f.name);
      bytes += static_cast<std::int64_t>(f.bytes.size());
    }
    ErrPrintf("tarvo-cli: %s of %s, %lld bytes: waiting for the receiver; Ctrl+C or Esc cancels\n",
              k.what, Joined(names, ", ").c_str(), static_cast<long long>(bytes));
  } else {
    ErrPrintf("tarvo-cli: %s into %s: waiting for the sender; Ctrl+C or Esc cancels\n", k.what,
              Shown(setup.receiveDir).c_str());
  }
  // Written only once the files are settled, so a send given up at the prompt leaves no mark in
  // the capture.
  host.MarkLine(std::string(k.what) + " begins");

  ProgressLine progress;
  const bool drawn = StderrIsTerminal();
  const auto clearProgress = [&] {
    if (drawn && progress.Started()) EraseLine();
  };
  // For a send the prompt has already taken these keys, and an Esc among them was meant for it;
  // only a receive still has to heed them.
  bool cancelled = setup.typedAhead.find_first_of(kCancelKeys) != std::string::npos && !k.sending;
  xfer::Hooks hooks;
  hooks.progress = [&](const xfer::Progress& p) {
    progress.Update(boot::Progress{1, p.done, p.total});
  };
  // Every other key typed meanwhile has nowhere to go, and is dropped.
  hooks.cancel = [&] {
    // Once set, this stays set: Keys hands each key over once, so a later call would not see the
    // cancelling key again.
    if (!cancelled)
      cancelled =
          host.Keys(false).find_first_of(kCancelKeys) != std::string::npos || !host.KeepGoing();
    return cancelled;
  };
  hooks.note = [&](std::string_view text) {
    // The progress line is erased first, or the note would run on behind it.
    clearProgress();
    ErrPrintf("tarvo-cli: %s\n", Shown(text).c_str());
  };
  xfer::Endpoint end{setup.lib, setup.port, {}, hooks};
  xfer::Result r;
  // Made for a send too, which leaves it unused, so that the loop over its saved files needs no
  // case of its own.
  xfer::FolderSink sink(setup.receiveDir, false);
  r = k.sending ? xfer::Send(end, k.protocol, files) : xfer::Receive(end, k.protocol, sink);
  clearProgress();

  // Told before the status is looked at, so files saved ahead of a failure or a cancel are still
  // named.
  for (const std::string& saved : sink.saved())
    ErrPrintf("tarvo-cli: received %s\n", Shown(saved).c_str());
  const long long done = static_cast<long long>(r.bytes);
  if (r.status == xfer::Status::Success) {
    ErrPrintf("tarvo-cli: %s done: %d file%s, %lld bytes\n", k.what, r.files,
              r.files == 1 ? "" : "s", done);
    host.MarkLine(std::string(k.what) + " ends: success, " + std::to_string(done) + " bytes");
  } else {
    const std::string why = EndText(r);
    ErrPrintf("tarvo-cli: %s ended: %s; %d file%s, %lld bytes\n", k.what, Shown(why).c_str(),
              r.files, r.files == 1 ? "" : "s", done);
    // The mark carries the bare status; its detail goes to standard error only.
    host.MarkLine(std::string(k.what) + " ends: " + xfer::StatusName(r.status));
  }
  return r.status != xfer::Status::PortLost;
}

}  // namespace cli
