// Where a receiving run puts its files: into a folder or one named file (received_files.h),
// or anywhere a caller likes (memory, a board's flash). Errors: each step returns false with
// the reason in `why`, in English, and the run ends with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xfer {

// A file as the line announces it: YMODEM's block 0, or nothing at all for XMODEM (empty
// name, size -1).
struct IncomingFile {
  std::string name;        // bytes as received: any encoding, possibly a path
  std::int64_t size = -1;  // -1: not announced
  std::int64_t mtime = 0;  // seconds since 1970; 0: not announced
};

class Sink {
 public:
  virtual ~Sink() = default;
  // A file begins. False refuses it (the run ends Refused, CAN CAN sent); `note` may carry a
  // remark for the user even when it is taken (a name reduced to its last part).
  virtual bool Begin(const IncomingFile& file, std::string& why, std::string& note) = 0;
  virtual bool Write(std::string_view bytes, std::string& why) = 0;
  // The file ended well: it takes its final place.
  virtual bool Finish(std::string& why) = 0;
  // The run ends with the file begun and not finished: nothing is left under its name.
  virtual void Abandon() = 0;
};

}  // namespace xfer
