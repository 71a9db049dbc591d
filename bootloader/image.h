// Image admission: the image a download sends, taken once, whole, before a single byte
// goes to the port. What was checked is what is sent: the download works from these bytes
// and never goes back to the file. A HEX or S-record file becomes the raw image the
// bootloader expects; an ELF file is refused. The verdict is a value, with the line the
// log shows for it; nothing here reports to a user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bootloader/image_format.h"

namespace boot {

// An image's length must fit a signed 32-bit count.
inline constexpr std::int64_t kMaxImageBytes = 0x7FFFFFFF;

inline constexpr std::string_view kFileNotOpened = "\r\n文件不能正常打开,退出下载模式\r\n";
inline constexpr std::string_view kFileTooLarge =
    "固件文件过大(2 GiB 或以上),未发送任何数据,退出下载\r\n";
inline constexpr std::string_view kElfRefused =
    "\r\n固件文件是ELF格式,引导程序只接受二进制映像;请先转换为.bin文件(例如 objcopy -O "
    "binary),未发送任何数据,退出下载\r\n";

enum class ImageRefusal {
  None,
  NotOpened,   // missing, held by a writer, or a read failed: `error` tells why
  NotRegular,  // a folder, a pipe, a FIFO, a device
  Changed,     // the file changed while it was read
  TooLarge,
  Malformed,  // a HEX or S-record file with a bad record: `line` and `reason`
  Elf,
};

struct ImageLoad {
  ImageRefusal refusal = ImageRefusal::None;
  int error = 0;       // errno value, for NotOpened
  int line = 0;        // 1-based, for Malformed
  std::string reason;  // for Malformed: the record's line and what is wrong, code page 936
  ConvertError fault = ConvertError::None;  // for Malformed: what is wrong
  std::string bytes;                        // the raw image, exactly as it goes to the board
  std::string logNote;  // what the log says of an admitted image (a conversion), or empty
  // A converted image that is mostly gap (see ConvertResult::sparse): where it starts and
  // what its records hold.
  bool sparse = false;
  std::uint32_t address = 0;
  std::uint64_t dataBytes = 0;
  bool Admitted() const { return refusal == ImageRefusal::None; }
  // The line the log shows for a refused image.
  std::string RefusalLine() const;
};

ImageLoad LoadImage(const std::string& nativePath);

}  // namespace boot
