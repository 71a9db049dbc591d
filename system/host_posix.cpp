#include <unistd.h>

#include <fstream>

#include "system/host.h"

namespace sys {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ProcessName(int pid) {
  if (pid <= 0) return {};
  // Linux keeps the program's name, as its file was named at its start, for every user to read.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace sys
