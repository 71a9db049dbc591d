// What a send of typed text writes: the text or its hex bytes, then the line end; a text
// that is not hex refused with the character where it stops.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "terminal/send_text.h"

namespace {

using term::HexRefusal;
using term::LineEnd;

// Each row pairs one send, its text, hex choice and line end, with either the exact bytes expected
// or the refusal expected. One parameterized test runs every row through `term::OutgoingBytes`,
// and `bytes` decides which of its two paths a row takes. A separate test takes `FormatHex` and
// `ParseHex` there and back over all 256 byte values.
struct SendRow {
  const char* name;
  std::string text;
  bool hex;
  LineEnd end;
  std::optional<std::string> bytes;  // none: refused
  // Read only when `bytes` is empty, so rows that succeed leave this and `character` at their
  // defaults.
  HexRefusal::Why why = HexRefusal::NotHex;
  // Counted from 1 and in characters, not bytes: in "01 0G" the G is 5.
  std::size_t character = 0;
};
void PrintTo(const SendRow& r, std::ostream* os) {
  *os << r.name;
}

std::string AllByteValues() {
  std::string all;
  // Starts at zero, so the string holds a NUL byte and its length must come from `size()`, not
  // from a terminator.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  return all;
}

class Sends : public ::testing::TestWithParam<SendRow> {};

TEST_P(Sends, WriteWhatTheOptionsSay) {
  const SendRow& row = GetParam();
  // A marker no row expects as output, so that a refusal which touched `out` shows up below.
  std::string out = "left as it was";
  const auto refused = term::OutgoingBytes(row.text, row.hex, row.end, out);
  if (row.bytes) {
    EXPECT_FALSE(refused);
    EXPECT_EQ(out, *row.bytes);
    return;
  }
  // Stops the test here if nothing was refused, since the next lines dereference `refused`.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->why, row.why);
  EXPECT_EQ(refused->character, row.character);
  EXPECT_EQ(out, "left as it was");
}

// A half byte is reported at its lone digit, not at what follows: "01 2 3" gives 4, the place of
// the 2. The line end is added as raw bytes even in hex mode, so "41 54" with CrLf gives "AT\r\n".
INSTANTIATE_TEST_SUITE_P(
    Rows, Sends,
    ::testing::Values(
        // Every option off: the text as it stands, a percent sign and a backslash included.
        SendRow{"TextAsTyped", "AB\r\nCD%s\\n", false, LineEnd::None, "AB\r\nCD%s\\n"},
        SendRow{"EmptyText", "", false, LineEnd::None, ""},
        SendRow{"ChineseText", "串口", false, LineEnd::None, "串口"},
        SendRow{"TextWithCr", "AT", false, LineEnd::Cr, "AT\r"},
        SendRow{"TextWithLf", "AT", false, LineEnd::Lf, "AT\n"},
        SendRow{"TextWithCrLf", "AT", false, LineEnd::CrLf, "AT\r\n"},
        SendRow{"EmptyTextWithCrLf", "", false, LineEnd::CrLf, "\r\n"},
        SendRow{"HexSpaced", "01 02 AA", true, LineEnd::None, std::string("\x01\x02\xAA", 3)},
        SendRow{"HexJoined", "0102aA", true, LineEnd::None, std::string("\x01\x02\xAA", 3)},
        SendRow{"HexOverLinesAndTabs", " 00\tff\r\n7f ", true, LineEnd::None,
                std::string("\x00\xFF\x7F", 3)},
        SendRow{"HexEveryValue", term::FormatHex(AllByteValues()), true, LineEnd::None,
                AllByteValues()},
        SendRow{"HexWithLineEnd", "41 54", true, LineEnd::CrLf, "AT\r\n"},
        SendRow{"HexEmpty", "  ", true, LineEnd::Lf, "\n"},
        SendRow{"NotHexLetter", "01 0G", true, LineEnd::None, std::nullopt, HexRefusal::NotHex, 5},
        SendRow{"NotHexPrefix", "0x01", true, LineEnd::None, std::nullopt, HexRefusal::NotHex, 2},
        SendRow{"NotHexAfterChinese", "01 串 02", true, LineEnd::None, std::nullopt,
                HexRefusal::NotHex, 4},
        SendRow{"CharactersCountedNotBytes", "串", true, LineEnd::CrLf, std::nullopt,
                HexRefusal::NotHex, 1},
        SendRow{"PairCutBySpace", "01 2 3", true, LineEnd::None, std::nullopt, HexRefusal::HalfByte,
                4},
        SendRow{"LoneLastDigit", "010", true, LineEnd::None, std::nullopt, HexRefusal::HalfByte, 3},
        SendRow{"LoneDigitBeforeLineBreak", "0\r\n1", true, LineEnd::None, std::nullopt,
                HexRefusal::HalfByte, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes formatted as hex read back as the same bytes.
TEST(HexText, FormatsWhatItParses) {
  EXPECT_EQ(term::FormatHex(std::string("\x01\x02\xAA", 3)), "01 02 AA");
  EXPECT_EQ(term::FormatHex(""), "");
  std::string back;
  // `ParseHex` gives a false result on success, the refusal otherwise.
  ASSERT_FALSE(term::ParseHex(term::FormatHex(AllByteValues()), back));
  EXPECT_EQ(back, AllByteValues());
}

}  // namespace
