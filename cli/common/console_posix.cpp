#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "cli/common/console.h"
#include "system/file_io.h"

namespace cli {

bool WriteText(std::FILE* stream, std::string_view utf8) {
  if (utf8.empty()) return true;
  // Whatever the stream's buffer holds goes first; the text itself bypasses it, so that no
  // write is left to wait where a stop cannot end it.
  if (std::fflush(stream) != 0) return false;
  const int fd = fileno(stream);
  while (!utf8.empty()) {
    // A reader that has stopped reading (a paused pager, a full pipe, a terminal held with
    // Ctrl+S) never keeps a stop from ending the run.
    if (sys::WaitForRoom(fd) == EINTR) return false;
    // No more than a pipe takes whole once it shows room: the write itself does not wait.
    const ssize_t put = ::write(fd, utf8.data(), std::min<std::size_t>(utf8.size(), PIPE_BUF));
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return false;
    utf8.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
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
