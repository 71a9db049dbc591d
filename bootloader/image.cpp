/*
 * Reads a firmware file once into memory and settles whether it may be sent, leaving in one
 * ImageLoad either the raw bytes or a refusal with its details. Errors of the snapshot are mapped
 * first; then DetectFormat chooses the path. Raw bytes pass through as they are, ELF is refused,
 * and record files go through Convert, whose result replaces the text that was read.
 */
#include "bootloader/image.h"

#include <cstdio>
#include <string_view>

#include "bootloader/image_format.h"
#include "system/file_io.h"

namespace boot {

// NotOpened, NotRegular and Changed share one log line, so a caller that must tell them apart has
// to look at `refusal` itself.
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
      return "\r\n固件文件格式错误(" + reason + "),未发送任何数据,退出下载\r\n";
  }
  // Every enumerator returns above; this line serves only a value outside the enumeration.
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

  // The name after the last separator, taken as bytes: std::filesystem would read a UTF-8
  // path on Windows in the ANSI code page. A backslash in a POSIX name leaves the extension.
  const std::size_t cut = nativePath.find_last_of("/\\");
  // Without a separator the whole path is the name. The view points into nativePath and owns
  // nothing.
  const std::string_view fileName = cut == std::string::npos
                                        ? std::string_view(nativePath)
                                        : std::string_view(nativePath).substr(cut + 1);
  const ImageFormat format = DetectFormat(load.bytes, fileName);
  // A raw image keeps the defaults of address, dataBytes, sparse and logNote; those fields are
  // filled for converted images only.
  if (format == ImageFormat::Raw) return load;
  if (format == ImageFormat::Elf) {
    load.refusal = ImageRefusal::Elf;
    load.bytes.clear();
    return load;
  }
  // The result owns its image, so the source text can be dropped at once, and a Malformed load
  // carries no bytes.
  ConvertResult converted = Convert(format, load.bytes);
  load.bytes.clear();
  if (!converted.ok()) {
    load.refusal = ImageRefusal::Malformed;
    load.line = converted.line;
    load.reason = Describe(converted);
    load.fault = converted.error;
    return load;
  }
  load.sparse = converted.sparse();
  load.address = converted.address;
  load.dataBytes = converted.dataBytes;
  load.bytes = std::move(converted.image);
  char range[96];
  // An empty image has no last address: the subtraction of 1 below would wrap around.
  if (load.bytes.empty()) {
    std::snprintf(range, sizeof range, "没有数据记录,映像为空");
  } else {
    // The last address is inclusive: 256 bytes from 0x08000000 end at 0x080000FF.
    const std::uint64_t last = converted.address + load.bytes.size() - 1;
    std::snprintf(range, sizeof range, "地址 0x%08llX 至 0x%08llX, %zu 字节",
                  static_cast<unsigned long long>(converted.address),
                  static_cast<unsigned long long>(last), load.bytes.size());
  }
  load.logNote = std::string(format == ImageFormat::IntelHex ? "Intel HEX" : "Motorola S-record") +
                 "文件已转换为二进制映像: " + range + ",空隙以0xFF填充\r\n";
  if (load.sparse)
    load.logNote += "警告: 映像跨度 " + std::to_string(load.bytes.size()) + " 字节, 其中数据仅 " +
                    std::to_string(load.dataBytes) + " 字节\r\n";
  return load;
}

}  // namespace boot
