// A program's exit statuses as one table: the program ends with their numbers, its --help
// prints the table, and the tests hold the README to it. Nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

template <class Code>
struct StatusRow {
  Code code;
  std::string_view meaning;
};

// Whether there is one row per status, in the order of their numbers.
template <class Code, std::size_t N>
constexpr bool RowsAscend(const StatusRow<Code> (&rows)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (rows[i].code <= rows[i - 1].code) return false;
  return true;
}

// The --help footer: "Exit status:" and a line per row.
template <class Code, std::size_t N>
std::string StatusHelp(const StatusRow<Code> (&rows)[N]) {
  std::string text = "Exit status:\n";
  for (const auto& row : rows)
    text += "  " + std::to_string(row.code) + "  " + std::string(row.meaning) + "\n";
  return text;
}

}  // namespace sys
