#include <gtest/gtest.h>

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
