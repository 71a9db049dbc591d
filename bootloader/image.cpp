#include "bootloader/image.h"

#include "system/file_io.h"

namespace boot {

Admission AdmitImageSize(std::int64_t size) {
  return size > kMaxImageBytes ? Admission::TooLarge : Admission::Admitted;
}

std::string ImageLoad::RefusalLine() const {
  switch (refusal) {
    case ImageRefusal::None:
      return {};
    case ImageRefusal::NotOpened:
    case ImageRefusal::NotRegular:
    case ImageRefusal::Changed:
      return std::string(kFileNotOpened);
    case ImageRefusal::TooLarge:
      return std::string(kFileTooLarge);
    case ImageRefusal::Elf:
      return std::string(kElfRefused);
    case ImageRefusal::Malformed:
      // The reason is the parser's own text; the line number is an argument, never a format.
      return "\r\n固件文件第" + std::to_string(line) + "行格式错误(" + reason +
             "),未发送任何数据,退出下载\r\n";
  }
  return std::string(kFileNotOpened);
}

ImageLoad LoadImage(const std::string& nativePath) {
  ImageLoad load;
  const sys::Snapshot snap = sys::ReadSnapshot(nativePath, kMaxImageBytes, load.bytes);
  switch (snap.error) {
    case sys::SnapshotError::None:
      break;
    case sys::SnapshotError::Open:
    case sys::SnapshotError::Read:
      load.refusal = ImageRefusal::NotOpened;
      load.error = snap.errnoValue;
      return load;
    case sys::SnapshotError::NotRegular:
      load.refusal = ImageRefusal::NotRegular;
      return load;
    case sys::SnapshotError::TooLarge:
      load.refusal = ImageRefusal::TooLarge;
      return load;
    case sys::SnapshotError::Changed:
      load.refusal = ImageRefusal::Changed;
      return load;
  }
  return load;
}

}  // namespace boot
