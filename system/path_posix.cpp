/*
 * Joins by plain concatenation; the folder test uses stat, so a link to a folder counts.
 */
#include <sys/stat.h>

#include "system/path.h"

namespace sys {

std::string JoinDialogPath(const std::string& folder, const std::string& name) {
  return folder + '/' + name;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace sys
