// A firmware file of any bytes, as a user may choose one: the format guessed and converted
// without a crash, and a converted image that keeps the promises of its header. And the
// same bytes as the image of a well-formed HEX and S-record file, written here record by
// record at an address of the input's choosing, read back as they were.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/image_format.h"
#include "fuzz/require.h"

namespace {

using fuzz::Require;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

// One record: its lead-in, its bytes as hex digits, then the checksum its format sums.
enum class Checksum { TwosComplement, OnesComplement };
std::string Record(std::string_view leadIn, const std::vector<std::uint8_t>& bytes,
                   Checksum checksum, std::string_view lineEnd) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  unsigned sum = 0;
  std::string text(leadIn);
  for (std::uint8_t b : bytes) {
    sum += b;
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  const auto last = static_cast<std::uint8_t>(checksum == Checksum::TwosComplement ? -sum : ~sum);
  text += kDigits[last >> 4];
  text += kDigits[last & 15];
  return text += lineEnd;
}

std::vector<std::uint8_t> BigEndian(std::uint64_t value, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(value >> 8 * i));
  return bytes;
}

// Data records of at most 16 bytes, none across a 64 KiB boundary (each 64 KiB has its
// extended linear address record).
std::string IntelHex(std::uint32_t address, std::string_view image) {
  std::string file;
  std::uint64_t at = address;
  std::uint64_t upper = kAddressSpace;  // none yet
  for (std::size_t done = 0; done < image.size();) {
    if (at >> 16 != upper) {
      upper = at >> 16;
      file += Record(
          ":",
          {2, 0, 0, 4, static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)},
          Checksum::TwosComplement, "\n");
    }
    const std::size_t n =
        std::min<std::uint64_t>({16, image.size() - done, 0x10000 - (at & 0xFFFF)});
    std::vector<std::uint8_t> bytes = BigEndian(at & 0xFFFF, 2);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(n));
    bytes.push_back(0);
    bytes.insert(bytes.end(), image.begin() + done, image.begin() + done + n);
    file += Record(":", bytes, Checksum::TwosComplement, "\n");
    at += n;
    done += n;
  }
  return file += ":00000001FF\n";
}

// S3 records (a 32-bit address), their count in an S5, the S7 termination; CR LF line ends.
std::string SRecord(std::uint32_t address, std::string_view image) {
  std::string file;
  std::uint32_t records = 0;
  for (std::size_t done = 0; done < image.size(); ++records) {
    const std::size_t n = std::min<std::size_t>(32, image.size() - done);
    std::vector<std::uint8_t> bytes = BigEndian(address + done, 4);
    bytes.insert(bytes.begin(), static_cast<std::uint8_t>(4 + n + 1));
    bytes.insert(bytes.end(), image.begin() + done, image.begin() + done + n);
    file += Record("S3", bytes, Checksum::OnesComplement, "\r\n");
    done += n;
  }
  std::vector<std::uint8_t> count = BigEndian(records, 2);
  count.insert(count.begin(), 3);
  file += Record("S5", count, Checksum::OnesComplement, "\r\n");
  return file += Record("S7", {5, 0, 0, 0, 0}, Checksum::OnesComplement, "\r\n");
}

void CheckRoundTrip(std::string_view image, std::uint32_t address) {
  if (address + std::uint64_t{image.size()} > kAddressSpace)
    address = static_cast<std::uint32_t>(kAddressSpace - image.size());
  for (const auto& [format, file] :
       {std::pair{boot::ImageFormat::IntelHex, IntelHex(address, image)},
        std::pair{boot::ImageFormat::SRecord, SRecord(address, image)}}) {
    const boot::ConvertResult back = boot::Convert(format, file);
    Require(back.ok(), "a well-formed file is read", file, boot::EnglishText(back.error));
    Require(back.image == image && back.dataBytes == image.size(), "the image read back", file);
    Require(image.empty() || back.address == address, "the address read back", file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool elf = bytes.starts_with(
      "\x7f"
      "ELF");
  Require(boot::DetectFormat(bytes, "image.BiN") ==
              (elf ? boot::ImageFormat::Elf : boot::ImageFormat::Raw),
          "an ELF header, else a .bin name of any case, decides");
  const boot::ImageFormat format = boot::DetectFormat(bytes, "image.hex");
  CheckRoundTrip(bytes, FuzzedDataProvider(data, size).ConsumeIntegral<std::uint32_t>());
  const boot::ConvertResult result = boot::Convert(format, bytes);
  const std::string described = boot::Describe(result);
  Require(result.ok() == described.empty(), "an error is described, success is not", described);
  Require(result.ok() == boot::EnglishText(result.error).empty(), "an error has its text");
  if (!result.ok()) {
    Require(result.image.empty() && result.dataBytes == 0, "a failure holds no image");
    return 0;
  }
  switch (format) {
    case boot::ImageFormat::Raw:
      Require(result.image == bytes && result.address == 0, "a raw file is its own image");
      break;
    case boot::ImageFormat::IntelHex:
    case boot::ImageFormat::SRecord:
      Require(result.image.size() <= boot::kMaxConvertedSpan, "the span is bounded");
      Require(result.address + std::uint64_t{result.image.size()} <= kAddressSpace,
              "the image ends within 32 bits");
      Require(result.dataBytes <= result.image.size(), "the data fits its span");
      Require((result.dataBytes == 0) == result.image.empty(), "an image begins and ends in data");
      break;
    case boot::ImageFormat::Elf:
      Require(false, "an ELF file is refused");
  }
  return 0;
}
