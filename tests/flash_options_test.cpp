// What flash's options make of the words a user types: the protocol among the ones offered,
// and --enter's escapes turned into the bytes a bootloader's menu or command needs.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/common/options.h"
#include "support.h"

namespace {

// Feeds command lines to flash's option parser in-process and checks the outcome. Parse registers
// the options on a new parser for each call, so no case sees another's values, and returns either
// the filled options or the refusal's text. The table drives --enter through it, and the last test
// drives --protocol.
struct Parsed {
  bool ok = false;
  cli::FlashOptions options;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  CLI::App app;
  Parsed p;
  cli::AddFlashOptions(&app, p.options);
  // The parser takes argv[0] as the program's name, so the user's words start at index 1. The
  // pointers borrow from args, which must stay unchanged until parse returns.
  std::vector<const char*> argv = {"flash"};
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    p.ok = true;
  } catch (const CLI::ParseError& e) {
    p.error = e.what();
  }
  return p;
}

struct EnterRow {
  const char* name;
  std::string typed;
  bool ok;
  std::string bytes;  // what is sent; or a part of the refusal
};
void PrintTo(const EnterRow& r, std::ostream* os) {
  *os << r.name;
}

class FlashEnter : public ::testing::TestWithParam<EnterRow> {};

TEST_P(FlashEnter, TakesTheEscapesAndRefusesOthers) {
  const EnterRow& row = GetParam();
  const Parsed p = Parse({"--enter", row.typed});
  // Ends the case on a mismatch, since below only one of options.enter and error is meaningful.
  ASSERT_EQ(p.ok, row.ok) << p.error;
  if (row.ok)
    EXPECT_EQ(p.options.enter, row.bytes);
  else
    EXPECT_NE(p.error.find(row.bytes), std::string::npos) << p.error;
}

// In typed, a doubled backslash is one the user types: "loady\\r" is seven characters and becomes
// six bytes, the last a CR. ZeroByte needs its explicit length 3, or the string would end at the
// NUL after "a".
INSTANTIATE_TEST_SUITE_P(
    Rows, FlashEnter,
    ::testing::Values(EnterRow{"MenuKey", "1", true, "1"},
                      EnterRow{"CommandWithCr", "loady\\r", true, "loady\r"},
                      EnterRow{"CrLf", "iap\\r\\n1", true, "iap\r\n1"},
                      EnterRow{"HexBytes", "\\x03\\x1b\\xFF", true, std::string("\x03\x1b\xff", 3)},
                      EnterRow{"ZeroByte", "a\\x00b", true, std::string("a\0b", 3)},
                      EnterRow{"Backslash", "a\\\\rb", true, "a\\rb"},
                      EnterRow{"UnknownEscape", "\\t", false, "not \\t"},
                      EnterRow{"OneHexDigit", "\\x4", false, "two hex digits"},
                      EnterRow{"NotHex", "\\xg0", false, "two hex digits"},
                      EnterRow{"TrailingBackslash", "1\\", false, "the escapes are"}),
    RowName());

TEST(FlashProtocol, IsTheWrittenOneUnlessAnotherOfferedOneIsNamed) {
  EXPECT_EQ(Parse({}).options.protocol, "iap");
  for (const char* name : cli::kFlashProtocols) {
    const Parsed p = Parse({"--protocol", name});
    ASSERT_TRUE(p.ok) << name << ": " << p.error;
    EXPECT_EQ(p.options.protocol, name);
  }
  // Names match by case, and an empty one is refused instead of falling back to "iap".
  for (const char* name : {"zmodem", "YMODEM", ""}) {
    const Parsed p = Parse({"--protocol", name});
    EXPECT_FALSE(p.ok) << name;
    EXPECT_NE(p.error.find("--protocol"), std::string::npos) << p.error;
  }
}

}  // namespace
