/*
 * Renders the status table as help text through the shared sys formatter.
 */
#include "cli/common/status.h"

namespace cli {

std::string StatusHelp() {
  return sys::StatusHelp(kStatuses);
}

}  // namespace cli
