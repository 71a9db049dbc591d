// Firmware files to raw images: what each file is taken for, and what comes of it.
#include "bootloader/image_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using boot::ConvertError;
using boot::ImageFormat;

// Adds the digit pairs as bytes and keeps the low 8 bits, the part both record formats build their
// checksum from. A leftover single digit is ignored, so bodies need an even number of digits.
std::uint8_t SumOfHex(std::string_view digits) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    sum += static_cast<unsigned>(std::stoul(std::string(digits.substr(i, 2)), nullptr, 16));
  return static_cast<std::uint8_t>(sum);
}

std::string HexByte(unsigned value) {
  char text[3];
  // The mask lets callers pass values outside a byte: 0x100 - 0 becomes "00", and the high bits
  // that ~ sets are dropped. Two digits and the terminator fill the buffer exactly.
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// An Intel HEX line: the body (count, address, type, data) and the checksum that brings
// the bytes' sum to zero.
std::string Hex(std::string_view body) {
  // For "0400100001020304" the bytes add up to 0x1E, so the checksum is 0x100 - 0x1E = E2.
  return ":" + std::string(body) + HexByte(0x100 - SumOfHex(body)) + "\r\n";
}

// An S-record line: the body (count, address, data) and its ones' complement checksum.
std::string S(char type, std::string_view body) {
  // The type digit is not summed. The count in the body must already include the checksum byte: 07
  // covers two address bytes, four data bytes and the checksum. "031000" sums to 13, which gives
  // EC.
  return std::string("S") + type + std::string(body) + HexByte(~SumOfHex(body)) + "\n";
}

// The same line with its checksum off by one.
std::string BadSum(std::string line) {
  // Skipping the line end finds the last checksum digit. Its replacement is always a different,
  // valid hex digit, so the line keeps its length and fails on the checksum alone, not on a bad
  // character or count.
  const auto digit = line.find_last_not_of("\r\n");
  line[digit] = line[digit] == '0' ? '1' : '0';
  return line;
}

// Stands before kCases because namespace-scope objects in one source file are initialised in order
// of definition, and the table copies this string.
const std::string kHexEnd = Hex("00000001");

// The same lines ended by CR alone, as some old tools and editors leave them.
std::string CrOnly(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\n') out += c;
  return out;
}

// One file and what must come of it. Rows that expect an error leave out the address, image and
// sparse fields, since the test returns before comparing them. A line of 0 means no particular
// line, as for success or a refused ELF file.
struct Case {
  std::string name;
  std::string fileName;
  // Held as a string with its own length because some rows contain zero bytes; those rows pass the
  // length explicitly, or the literal would end at the first zero.
  std::string bytes;
  ImageFormat format;
  ConvertError error;
  int line;  // of the error
  std::uint32_t address = 0;
  std::string image = {};
  bool sparse = false;  // more than kSparseSpanFactor times its data
};

// Googletest finds this by argument lookup and prints the name in failure messages instead of
// dumping the whole row.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

const ImageFormat kHex = ImageFormat::IntelHex;
const ImageFormat kSRec = ImageFormat::SRecord;
const ConvertError kOk = ConvertError::None;

// Addresses follow from the records: linear base 0800 shifted left 16 plus offset 0100 gives
// 0x08000100, and segment 1000 shifted left 4 plus 2 gives 0x10002. Images begin at the lowest
// data address and gaps hold FF, so data at 0 and 4 with two bytes each makes six bytes. In
// HexMostlyGap two data bytes span 0x1001, which marks the image sparse. An S5 record states how
// many data records came before it, so 0002 after a single S1 is a bad count.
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
    {"HexWithoutEndMayBeCutShort", "fw.hex", Hex("0100000055") + Hex("0100010066") + "\r\n", kHex,
     ConvertError::MissingEnd, 2},
    // What older tools end a file with: Ctrl-Z, and white space around it.
    {"HexEndingInCtrlZ", "fw.hex", Hex("0100000055") + kHexEnd + "\x1A", kHex, kOk, 0, 0, "\x55"},
    {"HexCtrlZAmongTrailingSpace", "fw.hex", Hex("0100000055") + kHexEnd + "\r\n\x1A\r\n \x1A",
     kHex, kOk, 0, 0, "\x55"},
    {"HexCtrlZBeforeTheEndRecord", "fw.hex", Hex("0100000055") + "\x1A\r\n" + kHexEnd, kHex,
     ConvertError::BadCharacter, 2},
    {"HexCrOnlyLineEnds", "fw.hex", CrOnly(Hex("0200000011AA") + Hex("020004003344") + kHexEnd),
     kHex, kOk, 0, 0, "\x11\xAA\xFF\xFF\x33\x44"},
    {"HexCrOnlyBadChecksumOnItsLine", "fw.hex",
     CrOnly(Hex("0100000055") + BadSum(Hex("0100010066")) + kHexEnd), kHex,
     ConvertError::BadChecksum, 2},
    {"HexMostlyGap", "fw.hex", Hex("0100000055") + Hex("0110000066") + kHexEnd, kHex, kOk, 0, 0,
     "\x55" + std::string(0xFFF, '\xFF') + "\x66", true},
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
    {"SRecordMixedLineEndsAndCtrlZ", "fw.s19",
     S('0', "0500004142") + CrOnly(S('1', "07100001020304")) + "\r" + S('9', "031000") + "\x1A",
     kSRec, kOk, 0, 0x1000, "\x01\x02\x03\x04"},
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
  // Fatal, because the conversion below uses the expected format and its result would mean little
  // if detection had chosen another.
  ASSERT_EQ(boot::DetectFormat(c.bytes, c.fileName), c.format);
  const boot::ConvertResult result = boot::Convert(c.format, c.bytes);
  EXPECT_EQ(result.error, c.error) << boot::Describe(result);
  EXPECT_EQ(result.line, c.line);
  // A failed conversion is checked for its error and line only; nothing is assumed about the rest
  // of the result.
  if (c.error != kOk) return;
  EXPECT_EQ(result.address, c.address);
  EXPECT_EQ(result.size(), c.image.size());
  EXPECT_EQ(result.image, c.image);
  EXPECT_EQ(result.sparse(), c.sparse);
}

// The row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Files, ImageFormatTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Each accepted HEX and S-record file gives the bytes the binary utilities make of it.
TEST(ImageFormat, AcceptedFilesGiveTheBytesObjcopyGives) {
  // The shell returns nonzero when the tool cannot be run, and the test is then skipped rather
  // than failed.
  if (std::system("objcopy --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no objcopy on this system";
  for (const Case& c : kCases) {
    // Raw rows have no records to parse, and rows expecting an error or an empty image leave no
    // bytes to compare.
    if (c.error != kOk || c.image.empty() || (c.format != kHex && c.format != kSRec)) continue;
    if (c.bytes.starts_with("\xEF\xBB\xBF")) continue;  // a byte order mark the utilities refuse
    SCOPED_TRACE(c.name);
    TempFile in(".txt"), out(".bin");
    WriteFile(in.path(), c.bytes);
    // The input format is passed explicitly, so the ".txt" suffix plays no part. The gap fill must
    // match the FF the converter uses, or every row with a gap would differ.
    const std::string command = std::string("objcopy -I ") + (c.format == kHex ? "ihex" : "srec") +
                                " -O binary --gap-fill 0xFF " + in.path() + " " + out.path();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(boot::Convert(c.format, c.bytes).image, ReadFile(out.path()));
  }
}

TEST(ImageFormat, AnErrorIsDescribedWithItsLine) {
  boot::ConvertResult result;
  result.error = ConvertError::BadChecksum;
  result.line = 3;
  EXPECT_EQ(boot::Describe(result), "第 3 行: 校验和错误");
  result.line = 0;
  EXPECT_EQ(boot::Describe(result), "校验和错误");
}

}  // namespace
