// Small units of the terminal that the window and the command line share.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "framework/host.h"

namespace term {

// At most this many bytes are taken from the port per read.
inline constexpr int kReadChunk = 1024;

// Received text never holds a zero byte: a chunk joins it up to its first zero byte.
inline void AppendUpToZero(std::string& received, std::string_view chunk) {
  received.append(chunk.substr(0, chunk.find('\0')));
}

// The capture file's trailer for a moment of local time: 78 bytes, or empty when the
// time cannot be formatted.
std::string CaptureTrailer(const std::tm& local);
// The trailer for now, in local time.
std::string CaptureTrailerNow();

// The file dialog of the send-file and save buttons: text files first, then all files.
fw::FileDialogSettings TerminalFileDialog(fw::FileDialogKind kind, const char* title);

struct SaveError {
  fw::FileOp op;
  int error;  // errno value; 0 when all went well
};
// Writes a capture file: the received bytes exactly, then the trailer. The file is
// replaced; on a failed write it keeps what was written before.
SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      std::string_view trailer);

}  // namespace term
