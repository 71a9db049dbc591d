#include "tools/gb18030_literals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "system/codec.h"

namespace tools {
namespace {

bool IsAscii(char c) {
  return static_cast<unsigned char>(c) < 0x80;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentifierChar(char c) {
  return IsIdentifierStart(c) || IsDigit(c);
}
// What may stand before the quote of a literal that is not a plain narrow one.
bool IsEncodingPrefix(std::string_view p) {
  return p == "u8" || p == "u" || p == "U" || p == "L";
}

// One pass over the source, as the compiler's first phases see it: comments, literals,
// numbers (whose digit separators are not character literals) and directives.
class Rewriter {
 public:
  explicit Rewriter(std::string_view s) : s_(s) { out_.reserve(s.size() + s.size() / 8); }

  std::string Run() {
    bool lineStart = true;  // only blanks since the last line break: a directive may begin
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        lineStart = true;
        Put(1);
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        Put(1);
      } else if (lineStart && c == '#') {
        lineStart = false;
        Directive();
      } else {
        lineStart = false;
        Token();
      }
    }
    return std::move(out_);
  }

 private:
  char At(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  void Put(std::size_t count) {
    count = std::min(count, s_.size() - i_);
    out_.append(s_.substr(i_, count));
    i_ += count;
  }
  void PutTo(std::size_t end) { Put(end - i_); }
  [[noreturn]] void Fail(std::size_t at, const char* what) const {
    throw LiteralError(1 + static_cast<int>(std::count(s_.begin(), s_.begin() + at, '\n')), what);
  }
  std::size_t NonAsciiEnd(std::size_t from) const {
    while (from < s_.size() && !IsAscii(s_[from])) ++from;
    return from;
  }
  // Where the logical line that `from` is on ends: at a line break that no backslash splices.
  std::size_t LineEnd(std::size_t from) const {
    for (std::size_t k = from; k < s_.size(); ++k) {
      if (s_[k] != '\n') continue;
      const std::size_t before = k > from && s_[k - 1] == '\r' ? k - 1 : k;
      if (before == from || s_[before - 1] != '\\') return k;
    }
    return s_.size();
  }

  void Token() {
    const char c = s_[i_];
    if (c == '/' && At(i_ + 1) == '/') {
      PutTo(LineEnd(i_));
    } else if (c == '/' && At(i_ + 1) == '*') {
      const std::size_t end = s_.find("*/", i_ + 2);
      PutTo(end == std::string_view::npos ? s_.size() : end + 2);
    } else if (IsIdentifierStart(c)) {
      Identifier();
    } else if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)))) {
      Number();
    } else if (c == '"' || c == '\'') {
      Quoted(true);
    } else if (!IsAscii(c)) {
      Fail(i_, "non-ASCII text outside a literal or comment");
    } else {
      Put(1);
    }
  }

  // A name, or the prefix of a literal that is not a plain narrow one (R alone opens a
  // plain raw literal).
  void Identifier() {
    std::size_t end = i_;
    while (end < s_.size() && IsIdentifierChar(s_[end])) ++end;
    const std::string_view name = s_.substr(i_, end - i_);
    const char next = At(end);
    PutTo(end);
    if (next == '"' && name.back() == 'R' &&
        (name.size() == 1 || IsEncodingPrefix(name.substr(0, name.size() - 1)))) {
      Raw(name.size() == 1);
    } else if ((next == '"' || next == '\'') && IsEncodingPrefix(name)) {
      Quoted(false);
    }
  }

  // A preprocessing number: 1'000 and 0x1p-3 are one token each.
  void Number() {
    std::size_t end = i_ + 1;
    while (end < s_.size()) {
      const char d = s_[end];
      if ((d == '+' || d == '-') && std::strchr("eEpP", s_[end - 1])) {
        ++end;
      } else if (IsIdentifierChar(d) || d == '.') {
        ++end;
      } else if (d == '\'' && IsIdentifierChar(At(end + 1))) {
        end += 2;
      } else {
        break;
      }
    }
    PutTo(end);
  }

  // Header names and the file names of #line are not literals: they name files as written.
  void Directive() {
    Put(1);
    while (At(i_) == ' ' || At(i_) == '\t') Put(1);
    std::size_t end = i_;
    while (end < s_.size() && IsIdentifierChar(s_[end])) ++end;
    const std::string_view name = s_.substr(i_, end - i_);
    PutTo(end);
    if (name != "include" && name != "include_next" && name != "import" && name != "line") return;
    while (At(i_) == ' ' || At(i_) == '\t' || IsDigit(At(i_))) Put(1);
    const char open = At(i_);
    if (open != '"' && open != '<') return;
    const std::size_t close = s_.find(open == '"' ? '"' : '>', i_ + 1);
    if (close != std::string_view::npos && close < LineEnd(i_)) PutTo(close + 1);
  }

  // A string or character literal at its quote; `plain` when it is a narrow one without
  // prefix. A literal that a line break ends unclosed is left for the compiler to report.
  void Quoted(bool plain) {
    const char quote = s_[i_];
    Put(1);
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        Put(1);
        return;
      }
      if (c == '\n') return;
      if (c == '\\') {
        const char next = At(i_ + 1);
        if (plain && !IsAscii(next)) Fail(i_, "a backslash before a non-ASCII character");
        if (plain && (next == 'u' || next == 'U')) {
          UniversalCharacterName();
          continue;
        }
        // A spliced line break, or one escaped character: \" and \\ end nothing.
        Put(next == '\r' && At(i_ + 2) == '\n' ? 3 : 2);
      } else if (!IsAscii(c)) {
        const std::size_t end = NonAsciiEnd(i_);
        if (plain)
          PutGb(i_, s_.substr(i_, end - i_));
        else
          PutTo(end);
        i_ = end;
      } else {
        Put(1);
      }
    }
  }

  // A raw literal at its quote, after its prefix. Escapes mean nothing inside one, so each
  // run of non-ASCII text of a plain one becomes an ordinary literal of its own between raw
  // pieces, and the compiler joins the adjacent literals into one.
  void Raw(bool plain) {
    const std::size_t open = s_.find('(', i_ + 1);
    if (open == std::string_view::npos || open - i_ - 1 > 16 || open > LineEnd(i_))
      Fail(i_, "a raw string literal without its opening parenthesis");
    const std::string delimiter(s_.substr(i_ + 1, open - i_ - 1));
    const std::string closing = ")" + delimiter + "\"";
    const std::size_t close = s_.find(closing, open + 1);
    if (close == std::string_view::npos) Fail(i_, "a raw string literal that does not end");
    const std::size_t end = close + closing.size();
    if (!plain) {
      PutTo(end);
      return;
    }
    PutTo(open + 1);
    while (i_ < close) {
      if (IsAscii(s_[i_])) {
        Put(1);
        continue;
      }
      const std::size_t textEnd = NonAsciiEnd(i_);
      out_ += closing + " \"";
      PutGb(i_, s_.substr(i_, textEnd - i_));
      out_ += "\" R\"" + delimiter + "(";
      i_ = textEnd;
    }
    PutTo(end);
  }

  // \u and \U name a character that the compiler writes in its execution charset too: in
  // a plain literal they become its GB18030 bytes, as GCC's are (an ASCII one as well, so
  // that \u0022 still ends nothing).
  void UniversalCharacterName() {
    const std::size_t digits = At(i_ + 1) == 'u' ? 4 : 8;
    char32_t cp = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char d = At(i_ + 2 + k);
      const int value = IsDigit(d)             ? d - '0'
                        : d >= 'a' && d <= 'f' ? d - 'a' + 10
                        : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                               : -1;
      if (value < 0) Fail(i_, "a universal character name without its digits");
      cp = cp << 4 | static_cast<char32_t>(value);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
      Fail(i_, "a universal character name that names no character");
    std::string utf8;
    if (cp < 0x80) {
      utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
      utf8 += static_cast<char>(0xC0 | cp >> 6);
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8 += static_cast<char>(0xE0 | cp >> 12);
      utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | cp >> 18);
      utf8 += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
    PutGb(i_, utf8);
    i_ += 2 + digits;
  }

  // UTF-8 `text` (found at `at`) as octal escapes of its GB18030 bytes: at most three digits
  // each, so that a digit after them is not taken into them as \x would take it.
  void PutGb(std::size_t at, std::string_view text) {
    // GCC writes the euro sign as GB18030's A2 E3, the codec as code page 936's 0x80: the
    // one character on which the two ways part, so a literal spells out the byte it means.
    if (text.find("\xE2\x82\xAC") != std::string_view::npos)
      Fail(at, "a euro sign: write \\x80, its code page 936 byte");
    const std::string gb = sys::Utf8ToGb(text);
    if (sys::GbToUtf8(gb) != text) Fail(at, "a literal whose text is not UTF-8");
    for (const char b : gb) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(b));
      out_ += escape;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string out_;
};

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteIfChanged(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (fs::exists(path, ec) && ReadFile(path) == text) return;
  fs::create_directories(path.parent_path());
  fs::path temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
      throw fs::filesystem_error("cannot write", temporary,
                                 std::make_error_code(std::errc::io_error));
  }
  fs::rename(temporary, path);
}

std::string LineDirective(const fs::path& original) {
  std::string name;
  for (const char c : original.generic_string()) {
    if (c == '\\' || c == '"') name += '\\';
    name += c;
  }
  return "#line 1 \"" + name + "\"\n";
}

}  // namespace

std::string GbLiterals(std::string_view source) {
  return Rewriter(source).Run();
}

void CopySources(const fs::path& sourceRoot, const fs::path& copyRoot, std::string_view list) {
  std::set<fs::path> copies;
  std::istringstream lines{std::string(list)};
  for (std::string entry; std::getline(lines, entry);) {
    if (entry.empty()) continue;
    const bool asWritten = entry[0] == '=';
    const fs::path relative = asWritten ? entry.substr(1) : entry;
    const fs::path original = fs::absolute(sourceRoot / relative);
    const std::string text = ReadFile(original);
    std::string rewritten;
    try {
      rewritten = GbLiterals(text);
    } catch (const LiteralError& e) {
      throw std::runtime_error(original.string() + ":" + std::to_string(e.line()) +
                               ": error: " + e.what());
    }
    if (asWritten && rewritten != text)
      throw std::runtime_error(original.string() +
                               ": error: compiled as written, yet holds non-ASCII narrow literals");
    const fs::path copy = (copyRoot / relative).lexically_normal();
    WriteIfChanged(copy, LineDirective(original) + rewritten);
    copies.insert(copy);
  }
  if (!fs::exists(copyRoot)) return;
  for (const auto& entry : fs::recursive_directory_iterator(copyRoot)) {
    if (entry.is_regular_file() && !copies.count(entry.path().lexically_normal()))
      fs::remove(entry.path());
  }
}

}  // namespace tools
