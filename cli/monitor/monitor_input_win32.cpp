/*
 * Reads standard input on Windows in one of three ways: console key events turned into UTF-8, a
 * pipe peeked at before each read, or another handle read directly. The constructor chooses the
 * way and notes it in the state, which Read, Handles and LookEveryMs then follow. A read that
 * fails or finds the end turns the kind to None; from then on Read only sleeps out its wait.
 */
#include <windows.h>

#include "cli/monitor/monitor_input.h"
#include "system/clock.h"

namespace cli {

struct StandardInput::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Holds a real mode only while `console` is true; the destructor puts it back.
  DWORD savedMode = 0;
  bool console = false;
  bool pipe = false;
  // The first half of a character above U+FFFF, kept across calls of Read because the second half
  // is a key event of its own.
  wchar_t highSurrogate = 0;
};

namespace {

// The first conversion only measures; the second writes behind what `out` already holds. The count
// is given, so no terminating zero is written.
void AppendUtf8(std::string& out, const wchar_t* text, int count) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, count, out.data() + at, n, nullptr, nullptr);
}

}  // namespace

StandardInput::StandardInput() : state_(std::make_unique<State>()) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  state_->handle = h;
  DWORD mode = 0;
  // A character device that is no console, such as NUL, fails GetConsoleMode and is read as a
  // stream below.
  if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
    // Keys one by one, unechoed, Ctrl+C as a key rather than a signal.
    if (!SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                      ENABLE_PROCESSED_INPUT)))
      return;
    // Noted only once the new mode is set, so that the destructor restores nothing that was not
    // changed.
    state_->savedMode = mode;
    state_->console = true;
    kind_ = Kind::Terminal;
    return;
  }
  state_->pipe = GetFileType(h) == FILE_TYPE_PIPE;
  kind_ = Kind::Stream;
}

StandardInput::~StandardInput() {
  if (state_->console) SetConsoleMode(state_->handle, state_->savedMode);
}

std::string StandardInput::Read(int waitMs) {
  const DWORD wait = waitMs > 0 ? static_cast<DWORD>(waitMs) : 0;
  if (kind_ == Kind::None) {
    if (wait > 0) sys::SystemSleep(wait);
    return {};
  }
  HANDLE h = state_->handle;
  std::string out;
  if (state_->console) {
    if (WaitForSingleObject(h, wait) != WAIT_OBJECT_0) return {};
    DWORD events = 0;
    // ReadConsoleInputW blocks on an empty queue, so the count is asked for first.
    if (!GetNumberOfConsoleInputEvents(h, &events) || events == 0) return {};
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(h, records, events < 64 ? events : 64, &got)) {
      kind_ = Kind::None;
      return {};
    }
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType != KEY_EVENT) continue;
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      const wchar_t c = key.uChar.UnicodeChar;
      // Key releases and keys without a character are dropped, so Read can come back empty
      // although the handle was ready.
      if (!key.bKeyDown || c == 0) continue;
      for (WORD r = 0; r < (key.wRepeatCount ? key.wRepeatCount : 1); ++r) {
        // U+1F600 comes as D83D, then DE00: the first is held, and the pair is converted together
        // into four bytes.
        if (c >= 0xD800 && c <= 0xDBFF) {
          state_->highSurrogate = c;
        } else if (c >= 0xDC00 && c <= 0xDFFF && state_->highSurrogate) {
          const wchar_t pair[2] = {state_->highSurrogate, c};
          AppendUtf8(out, pair, 2);
          state_->highSurrogate = 0;
        } else {
          AppendUtf8(out, &c, 1);
        }
      }
    }
    return out;
  }
  DWORD available = 0;
  if (state_->pipe) {
    // ReadFile would block on an empty pipe for longer than `waitMs`, so the pipe is asked first
    // what it holds.
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
      kind_ = Kind::None;  // the writer has gone
      return {};
    }
    if (available == 0) {
      if (wait > 0) sys::SystemSleep(wait);
      return {};
    }
  }
  char buffer[4096];
  DWORD want = sizeof buffer;
  if (state_->pipe && available < want) want = available;
  DWORD n = 0;
  if (!ReadFile(h, buffer, want, &n, nullptr) || n == 0) {
    kind_ = Kind::None;
    return {};
  }
  return std::string(buffer, n);
}

std::vector<std::intptr_t> StandardInput::Handles() const {
  if (kind_ == Kind::None || state_->pipe) return {};
  return {reinterpret_cast<std::intptr_t>(state_->handle)};
}

// An anonymous pipe cannot be waited on without overlapped reads, which standard input is not
// opened for.
int StandardInput::LookEveryMs() const {
  return kind_ != Kind::None && state_->pipe ? 10 : -1;
}

// With no handles this just sleeps out the time, without end for -1, and returns false.
bool WaitForAny(const std::vector<std::intptr_t>& handles, int timeoutMs) {
  std::vector<HANDLE> h;
  for (const std::intptr_t one : handles) h.push_back(reinterpret_cast<HANDLE>(one));
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (h.empty()) {
    Sleep(wait);
    return false;
  }
  const auto count = static_cast<DWORD>(h.size());
  // WAIT_OBJECT_0 plus an index means ready; a timeout or a failure is a larger number and gives
  // false.
  return WaitForMultipleObjects(count, h.data(), FALSE, wait) < WAIT_OBJECT_0 + count;
}

}  // namespace cli
