#include "terminal/utf8_stream.h"

namespace term {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// How long a sequence that starts with `lead` is, and the range its second byte must lie
// in (which rules out overlong forms, surrogates and code points past U+10FFFF); 0 when
// `lead` starts none.
struct Lead {
  std::size_t length;
  unsigned char low, high;
};
Lead LeadOf(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

int Utf8CharacterAt(std::string_view s, std::size_t at) {
  const Lead lead = LeadOf(static_cast<unsigned char>(s[at]));
  if (lead.length == 0) return -1;
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (at + k == s.size()) return 0;
    const auto c = static_cast<unsigned char>(s[at + k]);
    const bool fits = k == 1 ? c >= lead.low && c <= lead.high : c >= 0x80 && c <= 0xBF;
    if (!fits) return -1;
  }
  return static_cast<int>(lead.length);
}

std::string Utf8Stream::Feed(std::string_view bytes) {
  std::string in = std::move(pending_);
  pending_.clear();
  in.append(bytes);
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const int n = Utf8CharacterAt(in, i);
    if (n == 0) {
      pending_ = in.substr(i);
      break;
    }
    if (n < 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(in, i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace term
