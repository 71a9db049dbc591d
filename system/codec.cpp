// The codec: GB18030 from our own tables, so that every platform reads and writes the
// same bytes whatever converters its system has. Byte 0x80 is the euro sign both ways,
// as in code page 936, the form in which the program holds its text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "system/codec.h"
#include "system/gb18030_table.h"

namespace sys {
namespace {

namespace gb = gb18030;

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEuro = 0x20AC;
constexpr char32_t kNoCharacter = 0x110000;
constexpr std::uint32_t kSupplementaryFirstIndex = 189000;  // 0x90308130

// What one character at the start of a piece of bytes reads as.
struct Decoded {
  char32_t codePoint;
  std::size_t length;  // 0: the bytes may start a character that is not complete yet
};

bool InRange(unsigned char b, unsigned char first, unsigned char last) {
  return b >= first && b <= last;
}

char32_t FourByteCodePoint(std::uint32_t index) {
  if (index < gb::kBmpFourByteCodes) {
    const auto& runs = gb::kFourByteByIndex;
    auto it =
        std::upper_bound(runs.begin(), runs.end(), index,
                         [](std::uint32_t i, const gb::FourByteRun& r) { return i < r.index; });
    --it;
    return it->codePoint + (index - it->index);
  }
  if (index >= kSupplementaryFirstIndex && index - kSupplementaryFirstIndex < 0x100000)
    return 0x10000 + (index - kSupplementaryFirstIndex);
  return kNoCharacter;
}

// `s` is not empty. A byte that starts no character, or whose sequence breaks off, reads
// as U+FFFD on its own; decoding goes on at the next byte.
Decoded DecodeOne(std::string_view s) {
  const auto b1 = static_cast<unsigned char>(s[0]);
  if (b1 < 0x80) return {b1, 1};
  if (b1 == 0x80) return {kEuro, 1};
  if (b1 == 0xFF) return {kReplacement, 1};
  if (s.size() < 2) return {0, 0};
  const auto b2 = static_cast<unsigned char>(s[1]);
  if (InRange(b2, 0x40, 0xFE) && b2 != 0x7F) {
    const int trail = b2 < 0x7F ? b2 - 0x40 : b2 - 0x41;
    return {gb::kTwoByte[(b1 - 0x81) * gb::kTrailCount + trail], 2};
  }
  if (!InRange(b2, 0x30, 0x39)) return {kReplacement, 1};
  if (s.size() < 3) return {0, 0};
  const auto b3 = static_cast<unsigned char>(s[2]);
  if (!InRange(b3, 0x81, 0xFE)) return {kReplacement, 1};
  if (s.size() < 4) return {0, 0};
  const auto b4 = static_cast<unsigned char>(s[3]);
  if (!InRange(b4, 0x30, 0x39)) return {kReplacement, 1};
  const std::uint32_t index =
      (((b1 - 0x81) * 10u + (b2 - 0x30)) * 126u + (b3 - 0x81)) * 10u + (b4 - 0x30);
  const char32_t cp = FourByteCodePoint(index);
  if (cp == kNoCharacter) return {kReplacement, 1};
  return {cp, 4};
}

// Writes the UTF-8 form of `cp` at `p` and returns the end of it.
char* PutUtf8(char* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | cp >> 6);
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | cp >> 12);
    *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | cp >> 18);
    *p++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

// Decodes `in` onto `out`. Returns the count of bytes left at the end because they may
// start a character not yet complete; with `final`, nothing is left.
std::size_t Decode(std::string_view in, std::string& out, bool final) {
  // No byte grows to more than three bytes of UTF-8 (a lone one that reads as U+FFFD or
  // the euro), so the room is made once and the characters are written in place: the
  // receive path decodes every chunk that arrives.
  const std::size_t base = out.size();
  out.resize(base + 3 * in.size());
  char* p = out.data() + base;
  std::size_t i = 0;
  std::size_t left = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      *p++ = static_cast<char>(b);
      ++i;
      continue;
    }
    Decoded d = DecodeOne(in.substr(i));
    if (d.length == 0) {
      if (!final) {
        left = in.size() - i;
        break;
      }
      d = {kReplacement, 1};
    }
    p = PutUtf8(p, d.codePoint);
    i += d.length;
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return left;
}

// The next scalar value of `s`, or kNoCharacter with length 1 where `s` starts with a byte
// that is not part of well-formed UTF-8. `s` is not empty.
Decoded NextScalar(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  std::size_t length;
  char32_t cp;
  char32_t least;
  if (InRange(b, 0xC2, 0xDF)) {
    length = 2, cp = b & 0x1F, least = 0x80;
  } else if (InRange(b, 0xE0, 0xEF)) {
    length = 3, cp = b & 0x0F, least = 0x800;
  } else if (InRange(b, 0xF0, 0xF4)) {
    length = 4, cp = b & 0x07, least = 0x10000;
  } else {
    return {kNoCharacter, 1};
  }
  if (s.size() < length) return {kNoCharacter, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if ((c & 0xC0) != 0x80) return {kNoCharacter, 1};
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return {kNoCharacter, 1};
  return {cp, length};
}

// BMP code point -> its two-byte code, or 0 where it has none.
const std::array<std::uint16_t, 0x10000>& TwoByteCodes() {
  static const auto codes = [] {
    auto table = std::make_unique<std::array<std::uint16_t, 0x10000>>();
    table->fill(0);
    for (int lead = 0; lead < gb::kLeadCount; ++lead) {
      for (int trail = 0; trail < gb::kTrailCount; ++trail) {
        const std::uint16_t cp = gb::kTwoByte[lead * gb::kTrailCount + trail];
        const int b2 = trail < 0x3F ? 0x40 + trail : 0x41 + trail;
        (*table)[cp] = static_cast<std::uint16_t>((0x81 + lead) << 8 | b2);
      }
    }
    return table;
  }();
  return *codes;
}

void AppendGb(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (cp == kEuro) {
    out.push_back('\x80');
    return;
  }
  std::uint32_t index;
  if (cp < 0x10000) {
    if (const std::uint16_t code = TwoByteCodes()[cp]; code != 0) {
      const char bytes[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      out.append(bytes, 2);
      return;
    }
    const auto& runs = gb::kFourByteByCodePoint;
    auto it =
        std::upper_bound(runs.begin(), runs.end(), cp,
                         [](char32_t c, const gb::FourByteRun& r) { return c < r.codePoint; });
    --it;
    index = it->index + (cp - it->codePoint);
  } else {
    index = kSupplementaryFirstIndex + (cp - 0x10000);
  }
  const char bytes[] = {
      static_cast<char>(0x81 + index / 12600), static_cast<char>(0x30 + index / 1260 % 10),
      static_cast<char>(0x81 + index / 10 % 126), static_cast<char>(0x30 + index % 10)};
  out.append(bytes, 4);
}

}  // namespace

std::string Utf8ToGb(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Decoded d = NextScalar(utf8.substr(i));
    if (d.codePoint == kNoCharacter)
      out.push_back('?');
    else
      AppendGb(out, d.codePoint);
    i += d.length;
  }
  return out;
}

std::string GbToUtf8(std::string_view gb) {
  std::string out;
  Decode(gb, out, true);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = NextScalar(utf8.substr(i));
    const char32_t cp = d.codePoint == kNoCharacter ? kReplacement : d.codePoint;
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    i += d.length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = kReplacement;
    }
    char bytes[4];
    out.append(bytes, PutUtf8(bytes, cp));
  }
  return out;
}

std::string PathToText(std::string_view nativePath) {
  return Utf8ToGb(nativePath);
}

GbStreamDecoder::GbStreamDecoder() = default;
GbStreamDecoder::~GbStreamDecoder() = default;

std::string GbStreamDecoder::Feed(std::string_view bytes) {
  std::string in;
  std::string_view src = bytes;
  if (!pending_.empty()) {
    in = pending_;
    in.append(bytes);
    src = in;
  }
  std::string out;
  const std::size_t left = Decode(src, out, false);
  pending_.assign(src.substr(src.size() - left));
  // No character is longer than four bytes, so what is held is at most three: the start
  // of a character that the next piece may complete.
  return out;
}

}  // namespace sys
