// The virtual board lives on a pseudo-terminal, which this system does not have.
#include <cstdio>

#include "cli/commands.h"
#include "cli/status.h"

namespace cli {

int Demo() {
  std::fprintf(stderr, "tarvo-cli: the demo needs pseudo-terminals\n");
  return kUsage;
}

}  // namespace cli
