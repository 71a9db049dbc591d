// System services: the machine's own name, for records that several machines write. Errors:
// none; empty where the system does not tell it.
#pragma once

#include <string>

namespace sys {

std::string HostName();

}  // namespace sys
