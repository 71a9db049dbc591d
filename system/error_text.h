// System services: why the last system call failed, in the system's own words. On Windows,
// Win32 calls leave errno alone, so the text comes from GetLastError and the system's
// message table; elsewhere from errno. Cannot fail: an unknown code is named by its number.
#pragma once

#include <string>

namespace sys {

// The last failure's text, UTF-8, without a trailing line end. Call it before anything
// else touches the system.
std::string LastErrorText();

}  // namespace sys
