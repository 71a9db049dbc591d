// The virtual board checks images with the program's own CRC-32.
#pragma once

#include "system/crc32.h"

namespace tools {
using sys::Crc32;
}  // namespace tools
