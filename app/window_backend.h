// The window backend the program shows its dialog on; the build picks the one source that
// defines it (window_backend_qt.cpp, window_backend_win32.cpp).
#pragma once

// Makes every dialog a window of the system's toolkit. argc and argv may lose the
// toolkit's own options.
void InstallWindowBackend(int& argc, char** argv);

// For --help, --version and usage errors: where the system gave the program no standard
// output or error (a window program started from a console, on Windows), they go to the
// console it was started from, so that what is printed is seen there.
void ShowTextOnStartingConsole();
