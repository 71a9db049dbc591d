// The window backend the program shows its dialog on; the build picks the one source that
// defines it (window_backend_qt.cpp, window_backend_win32.cpp).
#pragma once

// Makes every dialog a window of the system's toolkit. argc and argv may lose the
// toolkit's own options.
void InstallWindowBackend(int& argc, char** argv);
