// The demo's board on a pseudo-terminal, opened as any device is: the whole serial layer of
// this system is in the run.
#include "board/virtual_board.h"
#include "cli/commands.h"
#include "cli/demo.h"

namespace cli {

int Demo() {
  board::BoardOptions options;
  options.appLineIntervalMs = 0;
  board::VirtualBoard board(options);
  board.Start();
  serial::AddUserPort(board.path());
  return RunDemo({serial::SystemLibrary(), board.path(), "on " + board.path(),
                  [&] { return board.lastImage(); }});
}

}  // namespace cli
