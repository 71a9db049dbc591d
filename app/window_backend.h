// The window backend the program shows its dialog on; the build picks the one source that
// defines it (window_backend_qt.cpp, window_backend_win32.cpp).
#pragma once

#include <iostream>
#include <memory>

// Makes every dialog a window of the system's toolkit. argc and argv may lose the
// toolkit's own options.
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
