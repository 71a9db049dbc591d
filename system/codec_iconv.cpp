// The codec on systems with iconv (Linux, macOS).
#include <errno.h>
#include <iconv.h>

#include <stdexcept>

#include "system/codec.h"

namespace sys {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much of `in` as forms whole characters. Returns the count of bytes left
  // unconverted at the end because they may start a character not yet complete.
  // `replacement` stands for every byte that can start no character.
  std::size_t Run(std::string_view in, std::string& out, std::string_view replacement, bool final) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buffer[4096];
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      std::size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (r != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (errno == EINVAL && !final) return left;  // incomplete character at the end
      out.append(replacement);
      ++src;
      --left;
    }
    return 0;
  }

 private:
  iconv_t cd_;
};

Converter& GbDecoder() {
  thread_local Converter c("UTF-8", "GB18030");
  return c;
}
Converter& GbEncoder() {
  thread_local Converter c("GB18030", "UTF-8");
  return c;
}

}  // namespace

std::string Utf8ToGb(std::string_view utf8) {
  std::string out;
  GbEncoder().Run(utf8, out, "?", true);
  return out;
}

std::string GbToUtf8(std::string_view gb) {
  std::string out;
  GbDecoder().Run(gb, out, kReplacement, true);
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
  std::size_t left = GbDecoder().Run(src, out, kReplacement, false);
  pending_.assign(src.substr(src.size() - left));
  // No GB18030 character is longer than four bytes: anything held beyond that can
  // never complete, so show it as undecodable rather than hold it for ever.
  if (pending_.size() >= 4) {
    GbDecoder().Run(pending_, out, kReplacement, true);
    pending_.clear();
  }
  return out;
}

}  // namespace sys
