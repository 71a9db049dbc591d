// The build's rewriting of a C++ source for a compiler whose narrow literals can only be
// UTF-8 (Clang): the non-ASCII text of every plain narrow string and character literal, and
// each character it names by \u or \U, becomes octal escapes of its GB18030 bytes, so that
// the program holds the code page 936 bytes that GCC's -fexec-charset=GB18030 gives it.
// u8"", u"", U"" and L"" literals, comments and header names stay as written, and no line
// is added or removed.
// Errors: GbLiterals throws LiteralError, naming the line, for text it cannot carry over
// unchanged in meaning: a literal that is not UTF-8, a backslash before a non-ASCII
// character, a \u or \U that names no character, a euro sign (on which compilers differ),
// or non-ASCII text outside any literal or comment (an identifier, or a macro argument that
// the preprocessor would turn into a string).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tools {

class LiteralError : public std::runtime_error {
 public:
  LiteralError(int line, const std::string& what) : std::runtime_error(what), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

std::string GbLiterals(std::string_view source);

// The build's copy of the sources. Each path in `list` (one a line, relative to
// `sourceRoot`) is copied to the same path under `copyRoot` through GbLiterals, headed by a
// #line that names the original, so that diagnostics, __FILE__ and debuggers show the file
// as written, at its own line numbers. A copy whose text is unchanged is not written again,
// so that nothing compiled from it is rebuilt; a changed one is written beside and moved
// over, so that a compiler never reads half a file. Files under `copyRoot` that `list` no
// longer names are removed: a deleted header must not still be found there. A path marked
// with a leading "=" is compiled as written (the codec the tool is built from), so its
// literals must need no rewriting.
// Errors: throws std::runtime_error naming the file (and the line, for a LiteralError), or
// std::filesystem::filesystem_error.
void CopySources(const std::filesystem::path& sourceRoot, const std::filesystem::path& copyRoot,
                 std::string_view list);

}  // namespace tools
