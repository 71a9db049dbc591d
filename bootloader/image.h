// Image admission: whether an image may go to the board at all, judged before a byte is
// sent. The verdict is a value; nothing here reports to a user.
#pragma once

#include <cstdint>
#include <string>

namespace boot {

// An image's length must fit a signed 32-bit count.
inline constexpr std::int64_t kMaxImageBytes = 0x7FFFFFFF;

enum class Admission {
  Admitted,  // including a file whose size cannot be learned: its open fails later
  TooLarge,  // 2 GiB or more
};

// Judges an image by its size alone.
Admission AdmitImageSize(std::int64_t size);
// Judges an image file by the size the system reports for it.
Admission AdmitImage(const std::string& nativePath);

}  // namespace boot
