// The port-name order on arbitrary names (any bytes: NULs, high bytes, digit runs of any
// length and zeros): a sort may rely on it only if it is a strict weak ordering, and the
// station sorts whatever names a folder of device links holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "serial/posix/device_scan.h"

namespace {

using fuzz::Require;
using serial::posix::NaturalLess;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void CheckOrdering(const std::vector<std::string>& names) {
  for (const std::string& a : names) {
    Require(!NaturalLess(a, a), "irreflexive", a);
    for (const std::string& b : names) {
      const bool ab = NaturalLess(a, b), ba = NaturalLess(b, a);
      Require(!(ab && ba), "asymmetric", a, b);
      // Equal numbers written with different zeros are still told apart: only equal names
      // are equivalent, so that the order of a listing never depends on the sort.
      Require(ab || ba || a == b, "only equal names are equivalent", a, b);
      for (const std::string& c : names) {
        if (ab && NaturalLess(b, c)) Require(NaturalLess(a, c), "transitive", a, c);
        const bool abEquivalent = !ab && !ba;
        const bool bcEquivalent = !NaturalLess(b, c) && !NaturalLess(c, b);
        if (abEquivalent && bcEquivalent)
          Require(!NaturalLess(a, c) && !NaturalLess(c, a), "equivalence is transitive", a, c);
      }
    }
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), NaturalLess);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    Require(!NaturalLess(sorted[i], sorted[i - 1]), "sorted", sorted[i - 1], sorted[i]);
}

// Between a prefix that does not end in a digit and a suffix that does not start with one,
// numbers compare by value, however long, and more leading zeros come first.
void CheckNumbers(const std::string& prefix, const std::string& suffix, FuzzedDataProvider& in) {
  if ((!prefix.empty() && IsDigit(prefix.back())) || (!suffix.empty() && IsDigit(suffix[0])))
    return;
  const auto name = [&](const std::string& digits) { return prefix + digits + suffix; };
  const std::uint64_t x = in.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t y = in.ConsumeIntegral<std::uint64_t>();
  const std::string a = name(std::to_string(x)), b = name(std::to_string(y));
  Require(NaturalLess(a, b) == (x < y), "by value", a, b);

  // A run longer than any integer: one more digit makes it larger.
  std::string digits = std::to_string(x) + std::to_string(y) + std::to_string(x);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) digits = "1";
  const std::string longer = digits + static_cast<char>('0' + x % 10);
  Require(NaturalLess(name(digits), name(longer)), "a longer run is larger", name(digits),
          name(longer));
  Require(!NaturalLess(name(longer), name(digits)), "a shorter run is smaller", name(longer),
          name(digits));

  const std::string zeros(in.ConsumeIntegralInRange<std::size_t>(1, 40), '0');
  Require(NaturalLess(name(zeros + digits), name(digits)), "more zeros first", name(zeros + digits),
          name(digits));
  Require(!NaturalLess(name(digits), name(zeros + digits)), "fewer zeros after", name(digits),
          name(zeros + digits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // A handful of names: every triple of them is looked at.
  std::vector<std::string> names;
  while (names.size() < 8 && in.remaining_bytes() > 0)
    names.push_back(in.ConsumeRandomLengthString());
  CheckOrdering(names);
  if (names.size() >= 2) {
    // The names took the input from its front; the numbers come from its end.
    FuzzedDataProvider numbers(data, size);
    CheckNumbers(names[0], names[1], numbers);
  }
  return 0;
}
