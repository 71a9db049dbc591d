// The exit statuses of tarvo-cli in one table: the code returns them, --help prints them and
// the tests hold README.md to them. Errors: every failure of the CLI ends with one of these
// statuses and one line on standard error beginning "tarvo-cli: ".
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace cli {

enum Status {
  kSuccess,
  kCheckFailed,
  kUsage,
  kPortFailed,
  kAnswerRejected,
  kFileFailed,
  kFullPacketReply,
  kShortPacketReply,
  kEndMarkerReply,
};

struct StatusRow {
  Status code;
  std::string_view meaning;
};
// Scripts branch on these numbers and README.md documents them: rows are only ever added.
inline constexpr StatusRow kStatuses[] = {
    {kSuccess, "success"},
    {kCheckFailed, "demo: the board did not receive the image unchanged"},
    {kUsage, "usage error (unknown option, a value not offered)"},
    {kPortFailed, "the port does not exist, will not open, or was lost"},
    {kAnswerRejected, "the answer to \"iap_down\" was rejected"},
    {kFileFailed, "the image will not open, is 2 GiB or more, or could not be read"},
    {kFullPacketReply, "a full packet was not answered by exactly 1 byte"},
    {kShortPacketReply, "the short last packet was not answered by exactly 16 bytes"},
    {kEndMarkerReply, "the end marker was not answered by exactly 4 bytes"},
};

constexpr bool RowsFollowTheEnum() {
  for (std::size_t i = 0; i < std::size(kStatuses); ++i)
    if (kStatuses[i].code != static_cast<Status>(i)) return false;
  return std::size(kStatuses) == kEndMarkerReply + 1;
}
static_assert(RowsFollowTheEnum(), "one row per status, in the order of their numbers");

// The --help footer: "Exit status:" and a line per row.
std::string StatusHelp();

}  // namespace cli
