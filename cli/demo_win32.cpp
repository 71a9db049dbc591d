// The demo's board inside the program: this system has no pseudo-terminals to put it on, and
// a user trying the program has no board at a COM port.
#include "board/board_port.h"
#include "cli/commands.h"
#include "cli/demo.h"
#include "system/codec.h"

namespace cli {

int Demo() {
  board::BoardOptions options;
  options.appLineIntervalMs = 0;
  board::BoardPort board(options);
  return RunDemo({board, std::string(board::kBoardPortName),
                  "inside the program, at the port " + sys::GbToUtf8(board::kBoardPortName),
                  [&] { return board.lastImage(); }});
}

}  // namespace cli
