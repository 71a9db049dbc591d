// The station's --port-glob on arbitrary patterns and names: no crash, no time beyond the
// fuzzer's per-input limit however many stars (-timeout), and the same answers as the C
// library's fnmatch(3) for what both understand: '*', '?' and plain characters.
#include <fnmatch.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "fuzz/require.h"
#include "serial/name_match.h"

namespace {

using fuzz::Require;
using serial::NameMatches;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// fnmatch takes C strings and has brackets and escapes of its own. Its '*' backtracks on
// every star, so it is asked only of patterns whose stars keep it quick.
bool FnmatchUnderstands(const std::string& pattern, const std::string& name) {
  if (pattern.find_first_of(std::string("[\\\0", 3)) != std::string::npos) return false;
  if (name.find('\0') != std::string::npos) return false;
  return name.size() <= 64 && std::count(pattern.begin(), pattern.end(), '*') <= 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool foldCase = in.ConsumeBool();
  const std::string pattern = in.ConsumeRandomLengthString();
  const std::string name = in.ConsumeRemainingBytesAsString();

  const bool matches = NameMatches(pattern, name, foldCase);
  if (foldCase)
    Require(matches == NameMatches(Lower(pattern), Lower(name)), "case folded as tolower", pattern,
            name);
  if (FnmatchUnderstands(pattern, name)) {
    const bool reference = fnmatch(pattern.c_str(), name.c_str(), foldCase ? FNM_CASEFOLD : 0) == 0;
    Require(matches == reference, foldCase ? "as fnmatch with FNM_CASEFOLD" : "as fnmatch", pattern,
            name);
  }
  // Read as a pattern, a name matches itself: its '*' and '?' match themselves among others.
  Require(NameMatches(name, name, foldCase), "a name matches itself", name);
  return 0;
}
