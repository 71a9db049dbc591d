// The demo's common course: a sample image goes to a virtual board through the same path a
// real board's would take, and the image the board holds is compared with the one sent. Each
// system brings its board (demo_<platform>.cpp).
#pragma once

#include <functional>
#include <string>

#include "serial/serial_library.h"

namespace cli {

struct DemoBoard {
  serial::SerialLibrary& lib;
  std::string port;                        // as a user names it to the layer
  std::string where;                       // where the board is, for the first line (UTF-8)
  std::function<std::string()> lastImage;  // the image the board last received whole
};

// A status of cli/common/status.h: kSuccess when the board holds the image unchanged.
int RunDemo(const DemoBoard& board);

}  // namespace cli
