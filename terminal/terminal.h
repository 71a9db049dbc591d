// The terminal's units, shared by the window and the command line: one receive step,
// and the capture file with its time-stamp trailer. No window types in here.
// Errors: the receive step reports a lost port as a value; file failures come back as the
// operation and its errno value (0 when all went well).
#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "serial/port.h"
#include "system/file_io.h"

namespace term {

// At most this many bytes are taken from the port per read.
inline constexpr int kReadChunk = 1024;

// Received text never holds a zero byte, since the box and its capture treat it as text:
// a chunk joins it without its zero bytes, and every other byte stays, in order. (Cutting the
// chunk at its first zero byte, as a C string would, lost what followed it in that read.)
inline void AppendWithoutZeros(std::string& received, std::string_view chunk) {
  for (std::size_t from = 0; from < chunk.size();) {
    const std::size_t zero = std::min(chunk.find('\0', from), chunk.size());
    received.append(chunk.substr(from, zero - from));
    from = zero + 1;
  }
}

struct PollStep {
  bool lost = false;         // the probe said the port is gone; nothing was read
  std::size_t appended = 0;  // bytes that joined the received text
};
// One receive step on an open port: the probe, one read of at most kReadChunk bytes into
// `chunk` (kept whole, zero bytes and all; empty when nothing came), and the chunk joined
// to `received` without its zero bytes.
PollStep PollOnce(serial::PortLink& link, std::string& chunk, std::string& received);

// The most the window's tick takes. A 2 M baud line brings 2,000 bytes in a 10 ms tick, and a
// tick held up by a redraw or a dialog finds many times that waiting; the driver's buffer
// must never fill meanwhile.
inline constexpr int kTickLimit = 64 * 1024;
// The window's receive step: PollOnce, and further reads of kReadChunk for as long as the
// last one came back full (the port held more than it took), up to kTickLimit bytes in all.
// `chunk` holds every byte of the tick in order; it joins `received` as one chunk does.
PollStep PollDrain(serial::PortLink& link, std::string& chunk, std::string& received);

// The capture file's trailer for a moment of local time: 78 bytes, or empty when the
// time cannot be formatted.
std::string CaptureTrailer(const std::tm& local);
// The trailer for now, in local time.
std::string CaptureTrailerNow();

struct SaveError {
  sys::FileOp op;
  int error;                   // errno value (or sys::File's own); 0 when all went well
  sys::RefusedLink link = {};  // for sys::kLinkRefused
  std::size_t written = 0;     // bytes in the file, once all went well
};
// Writes a capture file: the received bytes exactly, then the trailer. The file is
// replaced; on a failed write it keeps what was written before.
SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      std::string_view trailer);
// The same with a trailer made once the text has been written: create, write the text, then
// make the trailer (take the time) and write it.
SaveError SaveCapture(const std::string& nativePath, std::string_view received,
                      const std::function<std::string()>& makeTrailer);
// With the trailer of the moment the text has been written.
SaveError SaveCaptureNow(const std::string& nativePath, std::string_view received);

}  // namespace term
