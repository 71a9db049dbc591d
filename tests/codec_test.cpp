#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/codec.h"

namespace {

// "串口" in UTF-8 and in GB18030.
const std::string kUtf8 = "\xE4\xB8\xB2\xE5\x8F\xA3";
const std::string kGb = "\xB4\xAE\xBF\xDA";

TEST(Codec, ConvertsBothWays) {
  EXPECT_EQ(sys::Utf8ToGb(kUtf8), kGb);
  EXPECT_EQ(sys::GbToUtf8(kGb), kUtf8);
  EXPECT_EQ(sys::GbToUtf8("a\r\nb"), "a\r\nb");
  // A character outside code page 936 still has a GB18030 form: nothing is lost.
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(sys::GbToUtf8(sys::Utf8ToGb(emoji)), emoji);
}

TEST(Codec, StreamDecoderJoinsACharacterSplitBetweenPieces) {
  sys::GbStreamDecoder d;
  EXPECT_EQ(d.Feed(std::string("A") + kGb[0]), "A");
  EXPECT_EQ(d.Pending(), 1u);
  EXPECT_EQ(d.Feed(kGb.substr(1)), kUtf8);
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(Codec, UndecodableBytesBecomeReplacementCharacters) {
  sys::GbStreamDecoder d;
  EXPECT_EQ(d.Feed("\xFF"
                   "b"),
            "\xEF\xBF\xBD"
            "b");
}

}  // namespace

namespace {

// A character in UTF-8 and in GB18030, both ways.
struct RoundTrip {
  const char* name;
  std::string utf8;
  std::string gb;
};

TEST(Codec, EveryKindOfCodeConvertsBothWays) {
  const RoundTrip rows[] = {
      {"Ascii", "Tarvo 1.0\r\n", "Tarvo 1.0\r\n"},
      {"TwoByteChinese", kUtf8, kGb},
      {"FourByteBmp", "\xC3\xA5", "\x81\x30\x8A\x32"},              // U+00E5
      {"FirstFourByteCode", "\xC2\x80", "\x81\x30\x81\x30"},        // U+0080
      {"LastBmpCode", "\xEF\xBF\xBF", "\x84\x31\xA4\x39"},          // U+FFFF
      {"Supplementary", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},    // U+1F600
      {"LastScalarValue", "\xF4\x8F\xBF\xBF", "\xE3\x32\x9A\x35"},  // U+10FFFF
      // Code page 936 has the euro in one byte; it goes out in that byte too.
      {"Euro", "\xE2\x82\xAC", "\x80"},
      // Characters that took over a code of the private use area, and the private use code
      // points that took their former codes.
      {"MovedToTwoBytes", "\xE1\xB8\xBF", "\xA8\xBC"},                  // U+1E3F
      {"MovedToFourBytes", "\xEE\x9F\x87", "\x81\x35\xF4\x37"},         // U+E7C7
      {"VerticalComma", "\xEF\xB8\x90", "\xA6\xD9"},                    // U+FE10
      {"VerticalCommaFormerCode", "\xEE\x9E\x8D", "\x84\x31\x82\x36"},  // U+E78D
      {"Radical", "\xE9\xBE\xB4", "\xFE\x59"},                          // U+9FB4
      {"RadicalFormerCode", "\xEE\xA0\x9E", "\x82\x35\x90\x37"},        // U+E81E
  };
  for (const RoundTrip& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sys::Utf8ToGb(row.utf8), row.gb);
    EXPECT_EQ(sys::GbToUtf8(row.gb), row.utf8);
  }
}

// Bytes and what they read as, or text and what it is written as, one way only.
struct OneWay {
  const char* name;
  std::string from;
  std::string to;
};

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Codec, DecodesWhatHasNoCodeOfItsOwn) {
  const OneWay rows[] = {
      {"EuroInTwoBytes", "\xA2\xE3", "\xE2\x82\xAC"},
      {"ByteFF", "\xFF", kFffd},
      {"LeadByteAtTheEnd", "a\x81", "a" + kFffd},
      {"LeadByteBeforeAscii", "\x81 b", kFffd + " b"},
      {"FourByteCodeCutOff", "\x81\x30\x81", kFffd + "0" + kFffd},
      {"BetweenBmpAndSupplementary", "\x84\x31\xA5\x30", kFffd + "1" + kFffd + "0"},
      {"BeyondTheLastScalarValue", "\xE3\x32\x9A\x36", kFffd + "2" + kFffd + "6"},
  };
  for (const OneWay& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sys::GbToUtf8(row.from), row.to);
  }
}

TEST(Codec, EncodesEachByteOfBrokenUtf8AsAQuestionMark) {
  const OneWay rows[] = {
      {"StrayByte",
       "a\xFF"
       "b",
       "a?b"},
      {"CutOff", "\xE4\xB8", "??"},
      {"Surrogate", "\xED\xA0\x80", "???"},
      {"Overlong", "\xC0\x80", "??"},
      {"BeyondTheLastScalarValue", "\xF4\x90\x80\x80", "????"},
  };
  for (const OneWay& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sys::Utf8ToGb(row.from), row.to);
  }
}

// What a Windows console's wide-character call is handed: a character beyond the BMP as its
// surrogate pair, and each byte of broken UTF-8 as U+FFFD.
TEST(Codec, Utf8BecomesUtf16WithBrokenBytesReplaced) {
  const struct {
    const char* name;
    std::string from;
    std::u16string to;
  } rows[] = {
      {"Ascii", "COM5\r\n", u"COM5\r\n"},
      {"Chinese", kUtf8, u"\u4E32\u53E3"},
      {"BeyondTheBmp", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"StrayByte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"CutOff", "\xE4\xB8", u"\uFFFD\uFFFD"},
      {"Surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sys::Utf8ToUtf16(row.from), row.to);
  }
}

// And back: well-formed text comes back as it went, a lone surrogate as U+FFFD.
TEST(Codec, Utf16BecomesUtf8WithLoneSurrogatesReplaced) {
  for (const std::string& text :
       {std::string("COM5\r\n"), std::string(kUtf8), std::string("\xF0\x9F\x98\x80 \xC3\xA9")})
    EXPECT_EQ(sys::Utf16ToUtf8(sys::Utf8ToUtf16(text)), text);
  const std::u16string lone{u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}};
  EXPECT_EQ(sys::Utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

// Pieces fed one after another and what each one brings out.
struct Stream {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> out;
};

TEST(Codec, StreamDecoderHoldsOnlyWhatTheNextPieceMayComplete) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const Stream rows[] = {
      {"FourBytesSplit1And3", {"\x94", "\x39\xFC\x36"}, {"", emoji}},
      {"FourBytesSplit2And2", {"a\x94\x39", "\xFC\x36z"}, {"a", emoji + "z"}},
      {"FourBytesSplit3And1", {"\x94\x39\xFC", "\x36"}, {"", emoji}},
      {"FourBytesOverThreePieces", {"\x94", "\x39", "\xFC\x36"}, {"", "", emoji}},
      {"EuroAtTheEndWaitsForNothing", {"\x80", "x"}, {"\xE2\x82\xAC", "x"}},
      {"NeverCompletes", {"\x81\x30\x81", " "}, {"", kFffd + "0" + kFffd + " "}},
  };
  for (const Stream& row : rows) {
    SCOPED_TRACE(row.name);
    sys::GbStreamDecoder d;
    for (std::size_t i = 0; i < row.pieces.size(); ++i)
      EXPECT_EQ(d.Feed(row.pieces[i]), row.out[i]);
    EXPECT_EQ(d.Pending(), 0u);
  }
}

}  // namespace
