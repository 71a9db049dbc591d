#include "bootloader/image.h"

#include <filesystem>
#include <system_error>

namespace boot {

Admission AdmitImageSize(std::int64_t size) {
  return size > kMaxImageBytes ? Admission::TooLarge : Admission::Admitted;
}

Admission AdmitImage(const std::string& nativePath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(nativePath, ec);
  if (ec) return Admission::Admitted;
  if (size > static_cast<std::uintmax_t>(kMaxImageBytes)) return Admission::TooLarge;
  return AdmitImageSize(static_cast<std::int64_t>(size));
}

}  // namespace boot
