// System services: the machine's own name, for records that several machines write, and a
// process's name, for telling the user which program holds a port. Errors: none; empty where
// the system does not tell it.
#pragma once

#include <string>

namespace sys {

std::string HostName();

// The name of the program that process `pid` runs ("minicom"), in UTF-8; empty where the
// system does not tell it, or the process has gone.
std::string ProcessName(int pid);

}  // namespace sys
