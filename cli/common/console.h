// What tarvo-cli prints: the program's text (code page 936, CR LF) as this console wants it
// (UTF-8, LF), and whether standard error is a terminal. Errors: none; a write to a closed
// stream is lost, as any program's output would be.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Text of the program (code page 936) for this terminal: UTF-8, lines ended by LF.
std::string ForConsole(std::string_view gb);
// Appends UTF-8 text with every control character but CR, LF and tab shown escaped ("\x1B"),
// so that no byte of a board's can drive the user's terminal. Whole characters only.
void AppendShown(std::string& out, std::string_view utf8);
// The same, as a string of its own: a board's text within the program's messages.
std::string Shown(std::string_view utf8);
// Writes the program's text to standard output at once.
void Print(std::string_view gb);
// Write text already in the console's form to standard output or error at once; false when
// they could not (nothing reads the stream any more).
bool WriteOut(std::string_view utf8);
bool WriteErr(std::string_view utf8);
// The formats that the C library's printf takes: MinGW's own (GNU's) on Windows, whose
// compiler checks the system runtime's by default.
#ifdef __MINGW_PRINTF_FORMAT
#define TARVO_PRINTF(string, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string, first)))
#else
#define TARVO_PRINTF(string, first) __attribute__((format(printf, string, first)))
#endif
// printf to standard output or error, the text of the arguments in UTF-8.
void OutPrintf(const char* format, ...) TARVO_PRINTF(1, 2);
void ErrPrintf(const char* format, ...) TARVO_PRINTF(1, 2);
void ErrVPrintf(const char* format, std::va_list args) TARVO_PRINTF(1, 0);

// Where the program's messages go, whole lines each beginning "tarvo-cli: ": standard error,
// unless a display that several threads share takes them, so that what it draws on standard
// error cannot overwrite them.
using MessageSink = std::function<void(std::string_view text)>;
void SayOnStandardError(std::string_view text);

// Defined per platform in console_<platform>.cpp.
// Writes UTF-8 text to `stream`, standard output or error, at once. A Windows console is
// handed it through its wide-character call, and a file or pipe the bytes.
bool WriteText(std::FILE* stream, std::string_view utf8);
bool StderrIsTerminal();
// The command line as UTF-8 strings, the program's name first. Windows hands `main` its
// arguments in the ANSI code page, which loses every character outside it (a Chinese file
// name on a Western system); the system's own UTF-16 command line is read instead.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Makes the console show the UTF-8 that the program writes and take the escape sequences of
// the progress lines where it can; what it changes is given back when the program ends.
void PrepareConsole();

// The moves of a progress display redrawn in place on standard error, a terminal: escape
// sequences where the terminal takes them, the console's own calls where it does not.
// Blanks the line the cursor is on and goes to its start.
void EraseLine();
// Goes up `lines` lines, to the same column.
void CursorUp(int lines);
// Goes to the start of the line and blanks it and every line below.
void EraseDown();

// Standard output for text whose line ends are its own (a board's CR LF): on a system whose
// text streams end lines with CR LF, an LF gains a CR only where none stands before it, and
// `raw` bytes go unchanged. Defined per platform.
class StreamOutput {
 public:
  explicit StreamOutput(bool raw);
  ~StreamOutput();
  StreamOutput(const StreamOutput&) = delete;
  StreamOutput& operator=(const StreamOutput&) = delete;

  // Writes at once; false once nothing reads standard output any more.
  bool Write(std::string_view text);

 private:
  // The state of a system whose text streams end lines with CR LF; a POSIX stream writes the
  // bytes as they are and keeps none.
  [[maybe_unused]] bool raw_;
  [[maybe_unused]] bool afterCr_ = false;  // the last byte written was a CR
  [[maybe_unused]] int savedMode_ = 0;
};

// `text` with a CR before every LF that has none; `afterCr` says whether the text before it
// ended with a CR, and is left saying whether this one does.
std::string WithCrLf(std::string_view text, bool& afterCr);

}  // namespace cli
