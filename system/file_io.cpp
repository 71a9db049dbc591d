#include "system/file_io.h"

namespace sys {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

// Built on Read, so it is the same on every system.
int File::ReadFull(void* buffer, std::size_t count, std::size_t& got) {
  auto* p = static_cast<char*>(buffer);
  got = 0;
  while (got < count) {
    std::size_t n = 0;
    if (int e = Read(p + got, count - got, n)) return e;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

}  // namespace sys
