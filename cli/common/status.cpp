#include "cli/common/status.h"

namespace cli {

std::string StatusHelp() {
  std::string text = "Exit status:\n";
  for (const auto& row : kStatuses)
    text += "  " + std::to_string(row.code) + "  " + std::string(row.meaning) + "\n";
  return text;
}

}  // namespace cli
