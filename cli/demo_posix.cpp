// The demo's board on a pseudo-terminal, opened as any device is: the whole serial layer of
// this system is in the run.
#include "cli/commands.h"
#include "cli/demo.h"
#include "tools/virtual_board.h"

namespace cli {

int Demo() {
  tools::BoardOptions options;
  options.appLineIntervalMs = 0;
  tools::VirtualBoard board(options);
  board.Start();
  serial::AddUserPort(board.path());
  return RunDemo({serial::SystemLibrary(), board.path(), "on " + board.path(),
                  [&] { return board.lastImage(); }});
}

}  // namespace cli
