// What a send of typed text puts on the line: the text as it stands or read as hex bytes,
// and the line end chosen for it. No window types in here. Errors: a text that is not hex
// comes back refused, with where it stops being hex; nothing is made of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace term {

enum class LineEnd { None, Cr, Lf, CrLf };

struct LineEndRow {
  LineEnd end;
  const char* label;  // as the window lists it (code page 936)
  const char* name;   // as settings keep it
  std::string_view bytes;
};
// In the order the window lists them; the first is the default: nothing added.
inline constexpr LineEndRow kLineEnds[] = {
    {LineEnd::None, "无", "none", ""},
    {LineEnd::Cr, "CR", "cr", "\r"},
    {LineEnd::Lf, "LF", "lf", "\n"},
    {LineEnd::CrLf, "CR LF", "crlf", "\r\n"},
};

struct HexRefusal {
  enum Why { NotHex, HalfByte } why;
  std::size_t offset;     // of the byte of the text where it stops
  std::size_t character;  // the same as the user counts it: characters, from 1
};

// Hex bytes as typed: pairs of hex digits, in either case, with any white space (spaces, tabs,
// line breaks) between the pairs or none ("01 02 AA", "0102aa"). A pair cut by white space or
// left with one digit, and anything else, is refused; the text may be code page 936, and the
// position counts its characters.
std::optional<HexRefusal> ParseHex(std::string_view text, std::string& bytes);
// Bytes as ParseHex reads them back: upper-case pairs, one space between.
std::string FormatHex(std::string_view bytes);

// The bytes one send of `text` writes: the text itself or, with `hex`, the bytes it spells,
// then the line end. Nothing is written into `out` when the text is refused.
std::optional<HexRefusal> OutgoingBytes(std::string_view text, bool hex, LineEnd end,
                                        std::string& out);

}  // namespace term
