#include <unistd.h>

#include <cstdio>

#include "cli/common/console.h"

namespace cli {

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

void EraseLine() {
  std::fputs("\r\033[K", stderr);
}

void CursorUp(int lines) {
  std::fprintf(stderr, "\033[%dA", lines);
}

void EraseDown() {
  std::fputs("\r\033[J", stderr);
}

// A terminal takes the bytes as they are: its line ends are LF alone.
StreamOutput::StreamOutput(bool raw) : raw_(raw) {}

StreamOutput::~StreamOutput() = default;

bool StreamOutput::Write(std::string_view text) {
  return WriteOut(text);
}

}  // namespace cli
