#include "system/path.h"

namespace sys {

std::string JoinDialogPath(const std::string& folder, const std::string& name) {
  return folder + '/' + name;
}

}  // namespace sys
