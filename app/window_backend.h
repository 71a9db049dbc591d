// The window backend the program shows its dialog on; the build picks the one source that
// defines it (window_backend_qt.cpp, window_backend_win32.cpp).
#pragma once

#include <iostream>
#include <memory>
#include <span>
#include <string_view>

// An option of the toolkit's own, which the program passes on to it: given with one dash or
// two, its value as the next word (or after "=" where `joined`).
struct ToolkitOption {
  std::string_view name;   // without the dashes
  std::string_view value;  // what the value is, for --help; empty: the option takes none
  bool joined = false;
};
// None where the toolkit takes no options.
std::span<const ToolkitOption> ToolkitOptions();

// Makes every dialog a window of the system's toolkit, given the toolkit's options alone
// (argv[0] the program); argc and argv must last as long as the program. Where the window
// system will not start, it ends the program with kNoDisplay and one line on standard error.
void InstallWindowBackend(int& argc, char** argv);

// Where --help, --version and usage errors are printed: standard output and error, or, where
// the system gave the program none (a window program started from a console, on Windows),
// the console it was started from, so that they are seen there.
struct AnswerStreams {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  std::unique_ptr<std::ostream> console;  // the starting console, where one stands in
};
AnswerStreams StreamsForAnswers();
