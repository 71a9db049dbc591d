// How Windows names serial ports, as text rules the layer and its tests share: "COM5" in
// any case is port 5, and a device's friendly name carries its port's name at its end.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "serial/serial_library.h"

namespace serial {

// The n of "COMn" (any case, no leading zero), however large the system numbers it, or 0.
inline long ComValue(std::string_view name) {
  if (name.size() < 4 || name.size() > 10) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  long n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return name[3] != '0' ? n : 0;
}

// The number of "COMn" (any case, n from 1 to kMaxPort, no leading zero), or 0.
inline int ComNumber(std::string_view name) {
  const long n = ComValue(name);
  return n >= 1 && n <= kMaxPort ? static_cast<int>(n) : 0;
}

// A friendly name without the "(COMn)" the system adds for port n: "USB-SERIAL CH340 (COM5)"
// gives "USB-SERIAL CH340". A name that carries no port is kept whole.
inline std::string WithoutPortName(std::string friendly, int port) {
  const std::string suffix = "(COM" + std::to_string(port) + ")";
  if (friendly.size() >= suffix.size() &&
      friendly.compare(friendly.size() - suffix.size(), suffix.size(), suffix) == 0) {
    friendly.resize(friendly.size() - suffix.size());
    while (!friendly.empty() && friendly.back() == ' ') friendly.pop_back();
  }
  return friendly;
}

}  // namespace serial
