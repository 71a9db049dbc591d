// The demo's board inside the program: this system has no pseudo-terminals to put it on, and
// a user trying the program has no board at a COM port.
#include "cli/commands.h"
#include "cli/demo.h"
#include "system/codec.h"
#include "tools/board_port.h"

namespace cli {

int Demo() {
  tools::BoardOptions options;
  options.appLineIntervalMs = 0;
  tools::BoardPort board(options);
  return RunDemo({board, std::string(tools::kBoardPortName),
                  "inside the program, at the port " + sys::GbToUtf8(tools::kBoardPortName),
                  [&] { return board.lastImage(); }});
}

}  // namespace cli
