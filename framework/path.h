// Joining what a file dialog reports into a path for opening.
#pragma once

#include <string>

namespace fw {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The folder, one separator and the name, joined as they stand. A folder that already
// ends in a separator (the root of a drive) gives two in a row, which names the same file.
inline std::string JoinDialogPath(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

}  // namespace fw
