// System services: joining what a file dialog reports into a path for opening, and asking
// whether a folder is there. Cannot fail.
#pragma once

#include <string>

namespace sys {

// The folder, one separator of the system's own and the name, joined as they stand. A
// folder that already ends in a separator (the root of a drive) gives two in a row, which
// names the same file.
std::string JoinDialogPath(const std::string& folder, const std::string& name);

// True when `path` names a folder that exists now.
bool IsFolder(const std::string& path);

}  // namespace sys
