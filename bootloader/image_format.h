// Firmware file formats: what a chosen file holds, and the raw image a bootloader takes
// made from it. A value in, a value out; nothing here touches a file or reports to a user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace boot {

enum class ImageFormat {
  Raw,       // the bytes as they are
  IntelHex,  // ":" records
  SRecord,   // Motorola "S" records
  Elf,       // an executable and linkable format object: never sent as it is
};

// A hex or S-record file whose bytes would span more than this is refused before any
// allocation: no bootloader's flash is that large, and a stray far address makes one.
inline constexpr std::uint64_t kMaxConvertedSpan = 256u * 1024 * 1024;

enum class ConvertError {
  None,
  BadCharacter,  // not a record's lead-in, or not a hex digit
  BadLength,     // the byte count disagrees with the line, or with the record's type
  BadChecksum,
  BadType,       // a record type the format does not have
  BadAddress,    // data past the end of the 32-bit address space
  BadCount,      // an S5/S6 record's count is not that of the data records before it
  Overlap,       // a data record writes where an earlier one already has
  TooLarge,      // the span from the lowest to the highest address exceeds kMaxConvertedSpan
  DataAfterEnd,  // a record after the end-of-file or termination record
  MissingEnd,    // no end-of-file or termination record: the file may be cut short
  ElfRefused,    // an ELF file is not an image; it must be made a raw binary first
};

// An image whose span is more than this many times the data its records hold is mostly
// gap: a stray far address, usually, which the user should hear of.
inline constexpr std::uint64_t kSparseSpanFactor = 16;

struct ConvertResult {
  ConvertError error = ConvertError::None;
  // 1-based line of the fault; 0 when it is the file's as a whole (ELF). A missing end is
  // the file's last line's.
  int line = 0;
  std::uint32_t address = 0;    // where image[0] belongs; 0 for a raw file
  std::string image;            // from the lowest address written to the highest, gaps 0xFF
  std::uint64_t dataBytes = 0;  // what the data records hold, gaps not counted

  bool ok() const { return error == ConvertError::None; }
  std::size_t size() const { return image.size(); }
  bool sparse() const { return image.size() > kSparseSpanFactor * dataBytes; }
};

// The format of a file's bytes. An ELF header wins over the name; a ".bin" name (any
// case) is taken at its word; otherwise the first record decides.
ImageFormat DetectFormat(std::string_view bytes, std::string_view fileName);

// The raw image in `bytes` of the given format. HEX and S-record files are parsed
// strictly; records are lines ended by CR LF, LF or CR alone, blank lines and trailing white
// space allowed, a UTF-8 byte order mark allowed at the start and Ctrl-Z (the end-of-file
// mark older tools write) at the end.
ConvertResult Convert(ImageFormat format, std::string_view bytes);

// A short text for an error, code page 936.
std::string_view ErrorText(ConvertError error);
// The same in English, for the command line.
std::string_view EnglishText(ConvertError error);
// The error with its line, as a log shows it, e.g. "第 3 行: 校验和错误".
std::string Describe(const ConvertResult& result);

}  // namespace boot
