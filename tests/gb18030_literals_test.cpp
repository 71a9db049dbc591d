// The build's rewriting of the sources for a compiler whose narrow literals are UTF-8: what
// it rewrites, what it must leave alone, and the copies it keeps. The sources here are
// u8 literals, which no build rewrites, so each case reads the same under every compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "tools/gb18030_literals.h"

namespace {

namespace fs = std::filesystem;

std::string Text(std::u8string_view s) {
  return std::string(s.begin(), s.end());
}

struct RewriteRow {
  const char* name;
  std::u8string_view source;
  std::u8string_view rewritten;
};
void PrintTo(const RewriteRow& r, std::ostream* os) {
  *os << r.name;
}

// 串 is B4 AE (octal 264 256) in GB18030, 口 is BF DA (277 332).
const RewriteRow kRewrites[] = {
    {"PlainString", u8R"(f("串口");)", u8R"(f("\264\256\277\332");)"},
    {"CharacterLiteral", u8R"(c = '串';)", u8R"(c = '\264\256';)"},
    // Three octal digits at most: a digit or a hex letter after the text stays a character
    // of its own, where \x would take it in.
    {"DigitAfterText", u8R"("串1" "串a")", u8R"("\264\2561" "\264\256a")"},
    {"EscapesKeepTheLiteralOpen", u8R"("\"串\\" "口")", u8R"("\"\264\256\\" "\277\332")"},
    {"SplicedLine", u8"\"a\\\n串\"", u8"\"a\\\n\\264\\256\""},
    {"SplicedLineCrLf", u8"\"a\\\r\n串\"", u8"\"a\\\r\n\\264\\256\""},
    {"OtherEncodingsStay", u8R"(u8"串" u"串" U"串" L"串" u8'a')",
     u8R"(u8"串" u"串" U"串" L"串" u8'a')"},
    {"AQuoteInACharacterLiteralOpensNothing", u8R"(c == '"' ? "是" : "口")",
     u8R"(c == '"' ? "\312\307" : "\277\332")"},
    {"CommentsStay", u8"// 串 \"口\" it's\n/* 串 'x */ \"口\"",
     u8"// 串 \"口\" it's\n/* 串 'x */ \"\\277\\332\""},
    {"SplicedLineComment", u8"// 串 \\\n口 \"串\"\n\"口\"",
     u8"// 串 \\\n口 \"串\"\n\"\\277\\332\""},
    // A digit separator is no character literal: what follows is code, and u8 stays.
    {"DigitSeparators", u8R"(1'000 + u8"串")", u8R"(1'000 + u8"串")"},
    // Escapes mean nothing in a raw literal: the text goes into a literal of its own.
    {"RawString", u8R"--(R"x(a")串口b)x")--", u8R"--(R"x(a"))x" "\264\256\277\332" R"x(b)x")--"},
    {"RawStringOfOtherEncodingsStays", u8R"--(u8R"(串)" LR"(")串)" uR"(口)")--",
     u8R"--(u8R"(串)" LR"(")串)" uR"(口)")--"},
    // A name that ends in R is no raw prefix.
    {"NameEndingInR", u8R"(BAR"串")", u8R"(BAR"\264\256")"},
    {"HeaderNamesStay", u8"#include \"串.h\"\n  #  line 3 \"口.cpp\"\n# define X \"串\"",
     u8"#include \"串.h\"\n  #  line 3 \"口.cpp\"\n# define X \"\\264\\256\""},
    {"UnclosedLiteralEndsAtTheLineBreak", u8"\"a\n\"串\"", u8"\"a\n\"\\264\\256\""},
    {"FourByteCode", u8R"("😀")", u8R"("\224\071\374\066")"},
    // The compiler writes a named character in its execution charset too; a quote so named
    // ends nothing.
    {"UniversalCharacterNames", u8R"("\u0085\u4E32\U0001F600\u0022" u8"\u4E32")",
     u8R"("\201\060\201\065\264\256\224\071\374\066\042" u8"\u4E32")"},
};

class LiteralRewrites : public ::testing::TestWithParam<RewriteRow> {};

TEST_P(LiteralRewrites, TouchOnlyTheTextOfPlainNarrowLiteralsAndKeepTheLines) {
  const std::string source = Text(GetParam().source);
  const std::string out = tools::GbLiterals(source);
  EXPECT_EQ(out, Text(GetParam().rewritten));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'),
            std::count(source.begin(), source.end(), '\n'));
}

INSTANTIATE_TEST_SUITE_P(Cases, LiteralRewrites, ::testing::ValuesIn(kRewrites),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalRow {
  const char* name;
  std::string source;
  int line;
};
void PrintTo(const RefusalRow& r, std::ostream* os) {
  *os << r.name;
}

const RefusalRow kRefusals[] = {
    {"NotUtf8", "int a;\n\"\xFF\"", 2},
    {"BackslashBeforeText", Text(u8"\"\\串\""), 1},
    {"EuroSign", Text(u8"\n\n\"5 €\""), 3},
    {"EuroSignByName", "\n\"\\u20AC\"", 2},
    {"NameWithoutItsDigits", "\"\\u4E3\"", 1},
    {"NameOfASurrogate", "\"\\uD800\"", 1},
    {"TextOutsideALiteral", Text(u8"int a;\nint 串 = 0;"), 2},
    {"RawStringThatDoesNotEnd", Text(u8"R\"(串"), 1},
};

class LiteralRefusals : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(LiteralRefusals, NameTheLine) {
  try {
    tools::GbLiterals(GetParam().source);
    ADD_FAILURE() << "rewritten";
  } catch (const tools::LiteralError& e) {
    EXPECT_EQ(e.line(), GetParam().line) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LiteralRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A source tree and its copy, in a folder of the test's own.
class LiteralCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(::testing::TempDir()) /
            ("tarvo_" + std::string(info->name()) + "_" + std::to_string(std::random_device()()));
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Source(const std::string& relative) const { return root_ / "src" / relative; }
  fs::path Copy(const std::string& relative) const { return root_ / "copy" / relative; }
  void Write(const std::string& relative, const std::string& text) const {
    fs::create_directories(Source(relative).parent_path());
    std::ofstream(Source(relative), std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Run(const std::string& list) const {
    tools::CopySources(root_ / "src", root_ / "copy", list);
  }
  // Marks a copy as written long ago, so that a rewrite shows in its time.
  void Age(const std::string& relative) const {
    fs::last_write_time(Copy(relative),
                        fs::last_write_time(Copy(relative)) - std::chrono::hours(1));
  }

  fs::path root_;
};

TEST_F(LiteralCopies, HeadsEachCopyWithItsOriginalAndRewritesOnlyWhatChanged) {
  Write("a/x.cpp", Text(u8"#include \"a/y.h\"\nauto s = \"串\";\n"));
  Write("a/y.h", "#pragma once\n");
  Run("a/x.cpp\na/y.h\n");
  EXPECT_EQ(Read(Copy("a/x.cpp")), "#line 1 \"" + fs::absolute(Source("a/x.cpp")).generic_string() +
                                       "\"\n#include \"a/y.h\"\nauto s = \"\\264\\256\";\n");
  Age("a/x.cpp");
  Age("a/y.h");
  const auto xBefore = fs::last_write_time(Copy("a/x.cpp"));
  const auto yBefore = fs::last_write_time(Copy("a/y.h"));

  Write("a/x.cpp", Text(u8"auto s = \"口\";\n"));
  Run("a/x.cpp\na/y.h\n");
  EXPECT_NE(fs::last_write_time(Copy("a/x.cpp")), xBefore);
  EXPECT_EQ(Read(Copy("a/x.cpp")).substr(Read(Copy("a/x.cpp")).find('\n') + 1),
            "auto s = \"\\277\\332\";\n");
  EXPECT_EQ(fs::last_write_time(Copy("a/y.h")), yBefore);  // nothing that includes it rebuilds
}

TEST_F(LiteralCopies, RemovesCopiesOfFilesNoLongerListed) {
  Write("a/x.cpp", "int x;\n");
  Write("a/gone.h", "int gone;\n");
  Run("a/x.cpp\na/gone.h\n");
  ASSERT_TRUE(fs::exists(Copy("a/gone.h")));
  Run("a/x.cpp\n");
  EXPECT_FALSE(fs::exists(Copy("a/gone.h")));  // an include of it fails as in the sources
  EXPECT_TRUE(fs::exists(Copy("a/x.cpp")));
}

TEST_F(LiteralCopies, AFileCompiledAsWrittenMayHoldNoTextToRewrite) {
  Write("codec.cpp", Text(u8"// 串 in a comment is fine\nauto e = \"\\x80\";\n"));
  EXPECT_NO_THROW(Run("=codec.cpp\n"));
  Write("codec.cpp", Text(u8"auto s = \"串\";\n"));
  EXPECT_THROW(Run("=codec.cpp\n"), std::runtime_error);
}

TEST_F(LiteralCopies, ARefusalNamesTheFileAndTheLine) {
  Write("bad.cpp", Text(u8"int a;\nint 串;\n"));
  try {
    Run("bad.cpp\n");
    ADD_FAILURE() << "copied";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bad.cpp:2: error: "), std::string::npos) << e.what();
  }
}

}  // namespace
