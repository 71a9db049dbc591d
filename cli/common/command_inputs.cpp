#include "cli/common/command_inputs.h"

#include <cstdio>

#include "cli/common/console.h"
#include "cli/common/status.h"
#include "system/file_io.h"

namespace cli {

int RefuseOutputOnInput(const char* output, const std::string& path,
                        const std::vector<CommandInput>& inputs) {
  for (const CommandInput& input : inputs) {
    const bool same =
        input.path.empty() ? sys::IsStandardInput(path) : sys::SameFile(path, input.path);
    if (!same) continue;
    ErrPrintf("tarvo-cli: the %s %s is %s%s%s; nothing was started\n", output, path.c_str(),
              input.what.c_str(), input.path.empty() ? "" : " ", input.path.c_str());
    return kFileFailed;
  }
  return kSuccess;
}

}  // namespace cli
