#include <unistd.h>

#include <cstdio>

#include "cli/common/console.h"

namespace cli {

bool WriteText(std::FILE* stream, std::string_view utf8) {
  if (utf8.empty()) return true;
  const bool whole = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && whole;
}

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

void EraseLine() {
  WriteErr("\r\033[K");
}

void CursorUp(int lines) {
  ErrPrintf("\033[%dA", lines);
}

void EraseDown() {
  WriteErr("\r\033[J");
}

// A terminal takes the bytes as they are: its line ends are LF alone.
StreamOutput::StreamOutput(bool raw) : raw_(raw) {}

StreamOutput::~StreamOutput() = default;

bool StreamOutput::Write(std::string_view text) {
  return WriteOut(text);
}

}  // namespace cli
