// A firmware file of any bytes, as a user may choose one: the format guessed and converted
// without a crash, and a converted image that keeps the promises of its header.
#include <cstdint>
#include <string>
#include <string_view>

#include "bootloader/image_format.h"
#include "fuzz/require.h"

namespace {

using fuzz::Require;

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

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
