// Wildcards in a device's name, as a station's --port-glob gives them: * for any run of
// characters, ? for one. Errors: none.
#pragma once

#include <cctype>
#include <string_view>

namespace serial {

inline bool SameChar(char a, char b, bool foldCase) {
  if (!foldCase) return a == b;
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether all of `name` matches `pattern`; `foldCase` where the system's names ignore case.
inline bool NameMatches(std::string_view pattern, std::string_view name, bool foldCase = false) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || SameChar(pattern[p], name[n], foldCase))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The last star takes one character more, and the rest is tried again.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace serial
