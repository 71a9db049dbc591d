// The Qt backend: the dialog as a real window.
#pragma once

#include <string>

namespace fw::qt {

struct Options {
  std::string fontFamily = "WenQuanYi Micro Hei";  // stands in for the shell dialog font
  int fontPoints = 9;
};

// Creates the application object of the toolkit (once) and makes every new dialog a
// Qt window. argc and argv may lose the toolkit's own options.
void Install(int& argc, char** argv, const Options& options = {});

// Runs pending window events once, as the event loop would (tests and tools that
// drive a window without a modal loop of their own).
void ProcessEvents();

}  // namespace fw::qt
