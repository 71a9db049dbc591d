// The inputs of a command, which none of its outputs may be. Errors: kFileFailed of
// cli/common/status.h, after one line on standard error beginning "tarvo-cli: ".
#pragma once

#include <string>
#include <vector>

namespace cli {

// An input of a command, as a refusal names it: "the image fw.bin", "the port /dev/ttyUSB0".
// An empty path stands for the standard input.
struct CommandInput {
  std::string what;
  std::string path;
};

// An output that is one of the command's own inputs, however spelt, would destroy it (a
// report over its image) or feed on itself (a capture into its port or the file piped in).
// kSuccess, or kFileFailed after a line naming both.
int RefuseOutputOnInput(const char* output, const std::string& path,
                        const std::vector<CommandInput>& inputs);

}  // namespace cli
