// Firmware files to raw images: what each file is taken for, and what comes of it.
#include "bootloader/image_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using boot::ConvertError;
using boot::ImageFormat;

std::uint8_t SumOfHex(std::string_view digits) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    sum += static_cast<unsigned>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16));
  return static_cast<std::uint8_t>(sum);
}

std::string HexByte(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// An Intel HEX line: the body (count, address, type, data) and the checksum that brings
// the bytes' sum to zero.
std::string Hex(std::string_view body) {
  return ":" + std::string(body) + HexByte(0x100 - SumOfHex(body)) + "\r\n";
}

// An S-record line: the body (count, address, data) and its ones' complement checksum.
std::string S(char type, std::string_view body) {
  return std::string("S") + type + std::string(body) + HexByte(~SumOfHex(body)) + "\n";
}

// The same line with its checksum off by one.
std::string BadSum(std::string line) {
  const auto digit = line.find_last_not_of("\r\n");
  line[digit] = line[digit] == '0' ? '1' : '0';
  return line;
}

const std::string kHexEnd = Hex("00000001");

struct Case {
  std::string name;
  std::string fileName;
  std::string bytes;
  ImageFormat format;
  ConvertError error;
  int line;  // of the error
  std::uint32_t address = 0;
  std::string image = {};
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const ImageFormat kHex = ImageFormat::IntelHex;
const ImageFormat kSRec = ImageFormat::SRecord;
const ConvertError kOk = ConvertError::None;

const std::vector<Case> kCases = {
    {"HexOneBlock", "fw.hex", Hex("0400100001020304") + kHexEnd, kHex, kOk, 0, 0x10,
     "\x01\x02\x03\x04"},
    {"HexGapIsFilled", "fw.hex", Hex("0200000011AA") + Hex("020004003344") + kHexEnd, kHex, kOk, 0,
     0, "\x11\xAA\xFF\xFF\x33\x44"},
    {"HexExtendedLinearAddress", "fw.ihx",
     Hex("020000040800") + Hex("03010000C0FFEE") + Hex("0400000508000101") + kHexEnd, kHex, kOk, 0,
     0x08000100, "\xC0\xFF\xEE"},
    {"HexExtendedSegmentAddress", "fw.hex", Hex("020000021000") + Hex("0100020042") + kHexEnd, kHex,
     kOk, 0, 0x10002, "\x42"},
    {"HexWithByteOrderMarkBlankLinesAndTrailingSpace", "fw.hex",
     "\xEF\xBB\xBF\r\n  \n" + Hex("0100000055") + "\n" + kHexEnd + " \t\r\n\r\n", kHex, kOk, 0, 0,
     "\x55"},
    {"HexWithoutDataIsAnEmptyImage", "fw.hex", kHexEnd, kHex, kOk, 0, 0, ""},
    {"HexBadChecksum", "fw.hex", Hex("0100000055") + BadSum(Hex("0100010066")) + kHexEnd, kHex,
     ConvertError::BadChecksum, 2},
    {"HexCountDisagreesWithTheLine", "fw.hex", Hex("0300000001020304") + kHexEnd, kHex,
     ConvertError::BadLength, 1},
    {"HexUnknownType", "fw.hex", Hex("0100000055") + Hex("00000006") + kHexEnd, kHex,
     ConvertError::BadType, 2},
    {"HexNotAHexDigit", "fw.hex", Hex("0100000055") + ":01000100G0AA\r\n" + kHexEnd, kHex,
     ConvertError::BadCharacter, 2},
    {"HexDataAfterEnd", "fw.hex", Hex("0100000055") + kHexEnd + Hex("0100010066"), kHex,
     ConvertError::DataAfterEnd, 3},
    {"HexWithoutEndMayBeCutShort", "fw.hex", Hex("0100000055"), kHex, ConvertError::MissingEnd, 0},
    {"HexOverlap", "fw.hex", Hex("0400000001020304") + Hex("020002000506") + kHexEnd, kHex,
     ConvertError::Overlap, 2},
    {"HexSpanTooLarge", "fw.hex", Hex("0100000055") + Hex("020000042000") + Hex("0100000066"), kHex,
     ConvertError::TooLarge, 3},
    {"S19", "fw.s19",
     S('0', "0500004142") + S('1', "07100001020304") + S('5', "030001") + S('9', "031000"), kSRec,
     kOk, 0, 0x1000, "\x01\x02\x03\x04"},
    {"S28WithGap", "fw.s28", S('2', "0501000011") + S('2', "0501000322") + S('8', "04010000"),
     kSRec, kOk, 0, 0x010000, "\x11\xFF\xFF\x22"},
    {"S37", "fw.s37", S('3', "090800000001020304") + S('7', "0508000000"), kSRec, kOk, 0,
     0x08000000, "\x01\x02\x03\x04"},
    {"SRecordBadChecksum", "fw.srec",
     S('0', "0500004142") + BadSum(S('1', "07100001020304")) + S('9', "031000"), kSRec,
     ConvertError::BadChecksum, 2},
    {"SRecordCountDisagrees", "fw.s19", S('1', "0410000A") + S('5', "030002") + S('9', "031000"),
     kSRec, ConvertError::BadCount, 2},
    {"ElfIsRefusedWhateverItsName", "fw.bin",
     std::string("\x7f"
                 "ELF\x01\x01\x01\0\0",
                 9),
     ImageFormat::Elf, ConvertError::ElfRefused, 0},
    {"BinNameKeepsHexContentRaw", "FIRMWARE.Bin", Hex("0100000055") + kHexEnd, ImageFormat::Raw,
     kOk, 0, 0, Hex("0100000055") + kHexEnd},
    {"PlainBinary", "fw", std::string("\x00\xFFS1:\x02", 6), ImageFormat::Raw, kOk, 0, 0,
     std::string("\x00\xFFS1:\x02", 6)},
    {"EmptyFile", "fw.hex", "", ImageFormat::Raw, kOk, 0, 0, ""},
};

class ImageFormatTest : public ::testing::TestWithParam<Case> {};

TEST_P(ImageFormatTest, DetectsAndConverts) {
  const Case& c = GetParam();
  ASSERT_EQ(boot::DetectFormat(c.bytes, c.fileName), c.format);
  const boot::ConvertResult result = boot::Convert(c.format, c.bytes);
  EXPECT_EQ(result.error, c.error) << boot::Describe(result);
  EXPECT_EQ(result.line, c.line);
  if (c.error != kOk) return;
  EXPECT_EQ(result.address, c.address);
  EXPECT_EQ(result.size(), c.image.size());
  EXPECT_EQ(result.image, c.image);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageFormatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(ImageFormat, AnErrorIsDescribedWithItsLine) {
  boot::ConvertResult result;
  result.error = ConvertError::BadChecksum;
  result.line = 3;
  EXPECT_EQ(boot::Describe(result), "第 3 行: 校验和错误");
  result.line = 0;
  EXPECT_EQ(boot::Describe(result), "校验和错误");
}

}  // namespace
