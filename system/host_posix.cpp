/*
 * Asks gethostname, into a zeroed buffer whose last byte stays a terminator.
 */
#include <unistd.h>

#include "system/host.h"

namespace sys {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace sys
