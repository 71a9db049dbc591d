/*
 * Holds the parts of File that make no system call directly, and puts its error numbers into
 * words.
 */
#include "system/file_io.h"

#include <cerrno>
#include <cstring>

namespace sys {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    stream_ = other.stream_;
    refused_ = std::move(other.refused_);
    // Ownership has moved: the source now counts as closed, so its destructor cannot close this
    // handle.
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
    // A read of nothing means the end: asking 10 bytes of a 6-byte file returns 0 with `got` at 6.
    if (n == 0) break;
    got += n;
  }
  return 0;
}

}  // namespace sys

namespace sys {

std::string FileErrorText(int error, const RefusedLink& link) {
  switch (error) {
    case kLinkRefused:
      return "the symbolic link " + link.link + " belongs to user " + link.owner +
             ", who is neither you nor the owner of its folder; it is not followed";
    case kNoReader:
      return "it is a FIFO that nothing reads; start its reader first";
    case EINTR:
      return "the write was waiting for room and a stop was asked";
    default:
      return std::strerror(error);
  }
}

}  // namespace sys
