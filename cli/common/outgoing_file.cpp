#include "cli/common/outgoing_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "system/file_io.h"
#include "system/path.h"

namespace cli {
namespace {

// As the status table says: a file to send is refused at 2 GiB, as an image is.
constexpr std::int64_t kMaxSendBytes = (std::int64_t{1} << 31) - 1;

// Where a path's last part begins; on Windows also after a drive's colon ("C:fw.bin").
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\:";
#else
constexpr std::string_view kSeparators = "/";
#endif

std::string SnapshotWhy(const sys::Snapshot& s) {
  switch (s.error) {
    case sys::SnapshotError::None:
      return {};
    case sys::SnapshotError::Open:
    case sys::SnapshotError::Read:
      return s.errnoValue == EBUSY ? "another program holds it for writing"
                                   : std::strerror(s.errnoValue);
    case sys::SnapshotError::NotRegular:
      return "it is not a regular file";
    case sys::SnapshotError::TooLarge:
      return "it is 2 GiB or more";
    case sys::SnapshotError::Changed:
      return "it changed while it was read";
  }
  return {};
}

}  // namespace

std::optional<xfer::OutgoingFile> ReadOutgoingFile(const std::string& path, std::string& why) {
  xfer::OutgoingFile file;
  const sys::Snapshot s = sys::ReadSnapshot(path, kMaxSendBytes, file.bytes);
  if (s.error != sys::SnapshotError::None) {
    why = SnapshotWhy(s);
    return std::nullopt;
  }
  const std::size_t cut = path.find_last_of(kSeparators);
  file.name = cut == std::string::npos ? path : path.substr(cut + 1);
  file.mtime = sys::ModifiedTime(path);
  return file;
}

}  // namespace cli
