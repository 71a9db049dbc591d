/*
 * Passes arguments through as they came and leaves the console alone; only the terminal test asks
 * the system.
 */
#include <unistd.h>

#include "cli/console.h"

namespace cli {

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

}  // namespace cli
