/*
 * Turns the calling thread's errno into the C library's message.
 */
#include <cerrno>
#include <cstring>

#include "system/error_text.h"

namespace sys {

std::string LastErrorText() {
  return std::strerror(errno);
}

}  // namespace sys
