// Our codec against the system's GB18030 converter, code by code. Built only where glibc's
// iconv is there to compare with.
#include <iconv.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "system/codec.h"

namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole of `in` converted, or nothing where any of it has no conversion.
  std::optional<std::string> operator()(const std::string& in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[16];
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    if (iconv(cd_, &src, &left, &dst, &room) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(dst - buffer));
  }

 private:
  iconv_t cd_;
};

std::string Utf8(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  if (cp < 0x800) return {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
  return {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(CodecAgainstIconv, EveryTwoByteCodeReadsTheSame) {
  Iconv decode("UTF-8", "GB18030");
  ASSERT_TRUE(decode.ok());
  // glibc reads these six as the supplementary characters they once stood in for; a
  // two-byte code of ours stands for a BMP code point, the private use one they were
  // given in the first place.
  const std::map<std::string, char32_t> ours = {
      {"\xFE\x51", 0xE816}, {"\xFE\x52", 0xE817}, {"\xFE\x53", 0xE818},
      {"\xFE\x6C", 0xE831}, {"\xFE\x76", 0xE83B}, {"\xFE\x91", 0xE855},
  };
  int differ = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
      const auto it = ours.find(code);
      const std::optional<std::string> expected =
          it != ours.end() ? Utf8(it->second) : decode(code);
      const std::string got = sys::GbToUtf8(code);
      if (got != expected && ++differ <= 10)
        ADD_FAILURE() << std::hex << "code " << lead << ' ' << trail;
    }
  }
  EXPECT_EQ(differ, 0);
}

TEST(CodecAgainstIconv, EveryBmpCodePointWritesTheSame) {
  Iconv encode("GB18030", "UTF-8");
  Iconv decode("UTF-8", "GB18030");
  ASSERT_TRUE(encode.ok() && decode.ok());
  int differ = 0;
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const std::string text = Utf8(cp);
    const std::string got = sys::Utf8ToGb(text);
    const std::optional<std::string> glibc = encode(text);
    // The euro goes out in the one byte of code page 936. glibc writes nothing for a few
    // private use code points; ours have codes, and like every other they must read back.
    const bool privateUse = cp >= 0xE000 && cp < 0xF900;
    const bool same = cp == 0x20AC ? got == "\x80"
                      : glibc      ? got == *glibc && decode(got) == text
                                   : privateUse;
    if ((!same || sys::GbToUtf8(got) != text) && ++differ <= 10)
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp);
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
