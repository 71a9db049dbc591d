#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "cli/common/console.h"
#include "system/codec.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace cli {
namespace {

// The console is the user's shell's as much as this program's: what is changed in it is
// noted here and given back at exit.
struct ConsoleState {
  UINT outputCodePage = 0;  // 0: left as it was
  struct Screen {
    HANDLE handle = nullptr;
    DWORD mode = 0;
  } screens[2];          // standard output's and error's, where their modes were changed
  bool escapes = false;  // standard error's console takes escape sequences
};
ConsoleState g_console;

void RestoreConsole() {
  // In the reverse order: two handles of one screen buffer give back the first mode.
  for (int i = 1; i >= 0; --i)
    if (g_console.screens[i].handle)
      SetConsoleMode(g_console.screens[i].handle, g_console.screens[i].mode);
  if (g_console.outputCodePage) SetConsoleOutputCP(g_console.outputCodePage);
}

// Standard error's console and what it shows; false where standard error is no console.
bool ErrorScreen(HANDLE& handle, CONSOLE_SCREEN_BUFFER_INFO& info) {
  std::fflush(stderr);
  handle = GetStdHandle(STD_ERROR_HANDLE);
  return GetConsoleScreenBufferInfo(handle, &info) != 0;
}

// Blanks the cursor's line, and with `below` every line under it, and goes to its start.
void EraseFromLineStart(bool below) {
  if (g_console.escapes) {
    WriteErr(below ? "\r\033[J" : "\r\033[K");
    return;
  }
  HANDLE handle;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ErrorScreen(handle, info)) {
    WriteErr("\r");
    return;
  }
  const COORD start{0, info.dwCursorPosition.Y};
  const DWORD rows = below ? static_cast<DWORD>(info.dwSize.Y - start.Y) : 1;
  const DWORD cells = rows * static_cast<DWORD>(info.dwSize.X);
  DWORD done = 0;
  FillConsoleOutputCharacterW(handle, L' ', cells, start, &done);
  FillConsoleOutputAttribute(handle, info.wAttributes, cells, start, &done);
  SetConsoleCursorPosition(handle, start);
}

// WriteConsoleW takes at most about 64 KiB at a time on older systems.
constexpr std::size_t kConsoleChunk = 8192;

bool WriteConsoleText(HANDLE console, std::string_view utf8) {
  const std::u16string text = sys::Utf8ToUtf16(utf8);
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const auto* at = reinterpret_cast<const wchar_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    std::size_t n = left < kConsoleChunk ? left : kConsoleChunk;
    if (n < left && at[n - 1] >= 0xD800 && at[n - 1] < 0xDC00) --n;  // a pair stays whole
    DWORD written = 0;
    if (!WriteConsoleW(console, at, static_cast<DWORD>(n), &written, nullptr) || written == 0)
      return false;
    at += written;
    left -= written;
  }
  return true;
}

}  // namespace

// The C runtime hands a console each byte of a multi-byte character on its own, which comes
// out as a character of its own (Latin-1, or U+FFFD), whatever the console's code page: a
// console gets the text through its wide-character call instead.
bool WriteText(std::FILE* stream, std::string_view utf8) {
  if (utf8.empty()) return true;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);  // what the runtime still holds goes first
    return WriteConsoleText(handle, utf8);
  }
  const bool whole = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && whole;
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), n, nullptr, nullptr);
    a.resize(a.size() - 1);  // the count included the terminating zero
    args.push_back(std::move(a));
  }
  LocalFree(wide);
  return args;
}

void PrepareConsole() {
  const UINT codePage = GetConsoleOutputCP();  // 0 when the program has no console
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
    g_console.outputCodePage = codePage;
  // Consoles before Windows 10 refuse the flag: they get plain redraws instead.
  const DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 2; ++i) {
    HANDLE handle = GetStdHandle(which[i]);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) continue;
    bool escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (!escapes && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      g_console.screens[i] = {handle, mode};
      escapes = true;
    }
    if (which[i] == STD_ERROR_HANDLE) g_console.escapes = escapes;
  }
  std::atexit(RestoreConsole);
}

void EraseLine() {
  EraseFromLineStart(false);
}

void CursorUp(int lines) {
  if (g_console.escapes) {
    ErrPrintf("\033[%dA", lines);
    return;
  }
  HANDLE handle;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ErrorScreen(handle, info)) return;
  COORD to = info.dwCursorPosition;
  to.Y = static_cast<SHORT>(to.Y > lines ? to.Y - lines : 0);
  SetConsoleCursorPosition(handle, to);
}

void EraseDown() {
  EraseFromLineStart(true);
}

// Text mode would add a CR to every LF, the board's CR LF included: the stream is binary,
// and the CRs are added here only where they are missing.
StreamOutput::StreamOutput(bool raw) : raw_(raw) {
  std::fflush(stdout);
  savedMode_ = _setmode(_fileno(stdout), _O_BINARY);
}

StreamOutput::~StreamOutput() {
  std::fflush(stdout);
  if (savedMode_ != -1) _setmode(_fileno(stdout), savedMode_);
}

bool StreamOutput::Write(std::string_view text) {
  return raw_ ? WriteOut(text) : WriteOut(WithCrLf(text, afterCr_));
}

}  // namespace cli
