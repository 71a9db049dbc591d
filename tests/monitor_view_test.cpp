// What `tarvo-cli monitor` shows of a fixed stream and what typed keys send, without a
// process: the stream arrives in the pieces a row gives, each with a stamp of its own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/common/console.h"
#include "cli/monitor/monitor_transfer.h"
#include "cli/monitor/monitor_view.h"
#include "support.h"
#include "transfer_rig.h"

namespace {

struct ViewRow {
  const char* name;
  cli::ViewOptions options;
  std::vector<std::string> pieces;  // piece i arrives with the stamp "[i] "
  std::string shown;                // all that the terminal shows, the quiet line's too
};
void PrintTo(const ViewRow& r, std::ostream* os) {
  *os << r.name;
}

class MonitorViewRows : public ::testing::TestWithParam<ViewRow> {};

TEST_P(MonitorViewRows, ShowTheStreamAsTheOptionsSay) {
  cli::MonitorView view(GetParam().options);
  std::string shown;
  for (std::size_t i = 0; i < GetParam().pieces.size(); ++i) {
    // Built piece by piece: GCC 12 at -O3 takes `"[" + std::to_string(i)` for an overlapping
    // copy (-Wrestrict), and the warning-as-error build stops on it.
    std::string stamp = "[";
    stamp += std::to_string(i);
    stamp += "] ";
    shown += view.Feed(GetParam().pieces[i], stamp);
  }
  shown += view.Flush();
  EXPECT_EQ(shown, GetParam().shown);
}

constexpr cli::ViewOptions kGbk{};
constexpr cli::ViewOptions kUtf8{cli::Encoding::Utf8, false, false};
constexpr cli::ViewOptions kRaw{cli::Encoding::Raw, false, false};
constexpr cli::ViewOptions kStamped{cli::Encoding::Gbk, false, true};
constexpr cli::ViewOptions kHex{cli::Encoding::Gbk, true, false};
constexpr cli::ViewOptions kHexStamped{cli::Encoding::Gbk, true, true};

const std::string kEscapes = "\x1B[2J\x07ok\tdone\r\n";

INSTANTIATE_TEST_SUITE_P(
    Streams, MonitorViewRows,
    ::testing::Values(
        // "串口" in GB18030, its first character split between two reads.
        ViewRow{"GbCharacterSplitAcrossReads",
                kGbk,
                {"a\xB4", "\xAE\xBF\xDA\r\n"},
                "a\xE4\xB8\xB2\xE5\x8F\xA3\r\n"},
        // U+20000, whose four GB18030 bytes come two and two.
        ViewRow{"GbFourByteCharacterSplit", kGbk, {"\x95\x32", "\x82\x36"}, "\xF0\xA0\x80\x80"},
        ViewRow{"GbControlsEscaped", kGbk, {kEscapes}, "\\x1B[2J\\x07ok\tdone\r\n"},
        ViewRow{"GbZeroByteEscaped", kGbk, {std::string("a\0b", 3)}, "a\\x00b"},
        ViewRow{"Utf8CharacterSplitAcrossReads", kUtf8, {"\xE4\xB8", "\xB2!"}, "\xE4\xB8\xB2!"},
        ViewRow{"Utf8BadBytesReplaced",
                kUtf8,
                {"a\xFF\xC0\x80z"},
                "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        // U+009B, the one-character CSI, written in UTF-8.
        ViewRow{"Utf8C1ControlEscaped",
                kUtf8,
                {"\xC2\x9B"
                 "2J"},
                "\\x9B2J"},
        ViewRow{"RawPassesEveryByte", kRaw, {kEscapes, "\xB4\xAE"}, kEscapes + "\xB4\xAE"},
        // A line ends at LF, or at a CR that no LF follows; its stamp is that of the read
        // that brings its first byte.
        ViewRow{"TimestampsStartEachLine",
                kStamped,
                {"one\r\ntw", "o\rthree\n", "\n", "\r", "\n"},
                "[0] one\r\n[0] two\r[1] three\n[2] \n[3] \r\n"},
        ViewRow{"HexSixteenALineAndTheQuietRest",
                kHex,
                {"0123456789", std::string("ABCDEFGHIJ\0\xB4\x7F", 13)},
                "00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
                "00000010  47 48 49 4A 00 B4 7F                              |GHIJ...|\n"},
        ViewRow{"HexLinesStampedByTheirFirstByte",
                kHexStamped,
                {"0123456789ABCDE", "FG"},
                "[0] 00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  "
                "|0123456789ABCDEF|\n"
                "[1] 00000010  47                                                |G|\n"}),
    RowName());

TEST(MonitorView, HexGoesOnFromTheOffsetAfterAQuietLine) {
  cli::MonitorView view(kHex);
  EXPECT_EQ(view.Feed("ab", ""), "");
  EXPECT_EQ(view.Flush().substr(0, 8), "00000000");
  view.Feed("c", "");
  EXPECT_EQ(view.Flush().substr(0, 8), "00000002");
}

// What a system whose text streams end lines with CR LF writes of the view: a board's CR LF
// as it came, even split between two writes, and its lone LF, or the view's own, given a CR.
TEST(MonitorView, ACrIsAddedOnlyToAnLfThatHasNone) {
  const std::vector<std::string> pieces = {"one\r\ntwo\n", "three\r", "\nfour\r\r\n", "\n\n"};
  bool afterCr = false;
  std::string written;
  for (const auto& p : pieces) written += cli::WithCrLf(p, afterCr);
  EXPECT_EQ(written, "one\r\ntwo\r\nthree\r\nfour\r\r\n\r\n\r\n");
  EXPECT_FALSE(afterCr);
}

TEST(MonitorView, LineStampIsTheLocalTimeToTheMillisecond) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(term::LineStamp(t, 42), "[09:05:07.042] ");
}

struct KeyRow {
  const char* name;
  cli::KeyOptions options;
  std::vector<std::string> typed;  // as the terminal hands them over, read by read
  std::string toPort;
  bool end;
  std::string commands = "";  // the monitor's keys taken after Ctrl+]
  std::string rest = "";      // left for the prompt of a key that takes the keys
};
void PrintTo(const KeyRow& r, std::ostream* os) {
  *os << r.name;
}

class KeyMapRows : public ::testing::TestWithParam<KeyRow> {};

TEST_P(KeyMapRows, SendWhatTheOptionsSayAndEndOnTheEndKeys) {
  cli::KeyMap keys(GetParam().options);
  std::string toPort, commands, rest;
  bool end = false;
  for (const auto& t : GetParam().typed) {
    const auto r = keys.Feed(t);
    toPort += r.toPort;
    commands += r.commands;
    rest += r.rest;
    end = end || r.end;
  }
  EXPECT_EQ(toPort, GetParam().toPort);
  EXPECT_EQ(end, GetParam().end);
  EXPECT_EQ(commands, GetParam().commands);
  EXPECT_EQ(rest, GetParam().rest);
}

cli::KeyOptions Keys(cli::LineEnd enter, bool passCtrlC = false, bool toGb = true) {
  return {enter, passCtrlC, toGb, false};
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMapRows,
    ::testing::Values(
        KeyRow{"EnterSendsCrLf", Keys(cli::LineEnd::CrLf), {"iap\r"}, "iap\r\n", false},
        KeyRow{"EnterSendsLf", Keys(cli::LineEnd::Lf), {"iap\r"}, "iap\n", false},
        KeyRow{"EnterSendsCr", Keys(cli::LineEnd::Cr), {"iap\r"}, "iap\r", false},
        KeyRow{"CtrlCEnds",
               Keys(cli::LineEnd::CrLf),
               {"ab\x03"
                "cd"},
               "ab",
               true},
        KeyRow{"CtrlCPassed", Keys(cli::LineEnd::CrLf, true), {"a\x03"}, "a\x03", false},
        KeyRow{"EndKeysEndAlsoWithCtrlCPassed",
               Keys(cli::LineEnd::CrLf, true),
               {"x\x1D", "q", "never sent"},
               "x",
               true},
        KeyRow{"EscapeTwiceSendsOne", Keys(cli::LineEnd::CrLf), {"\x1D\x1Dq"}, "\x1Dq", false},
        // Either case, a Ctrl+] and its key in reads of their own: none of it reaches the board.
        KeyRow{"CommandKeysStayHere",
               Keys(cli::LineEnd::CrLf),
               {"a\x1D", "h", "\x1DSb"},
               "ab",
               false,
               "hs"},
        // A transfer's key takes what follows it, its path and Enter, an end key among them;
        // an uppercase key with no row of its own is its lowercase one's.
        KeyRow{"TransferKeyLeavesTheRestForItsPrompt",
               Keys(cli::LineEnd::CrLf),
               {"a\x1Dyb\x1Dq\r"},
               "a",
               false,
               "y",
               "b\x1Dq\r"},
        KeyRow{"UppercaseKeysWithRowsOfTheirOwn",
               Keys(cli::LineEnd::CrLf),
               {"\x1DX", "\x1DY"},
               "",
               false,
               "xY"},
        KeyRow{"EscapeThenAnotherKeySendsBoth",
               Keys(cli::LineEnd::CrLf),
               {"\x1D"
                "a"},
               "\x1D"
               "a",
               false},
        // "串" typed on a UTF-8 terminal, its bytes in two reads: the board hears code page 936.
        KeyRow{"TypedTextGoesAsCodePage936",
               Keys(cli::LineEnd::CrLf),
               {"\xE4\xB8", "\xB2"},
               "\xB4\xAE",
               false},
        KeyRow{"TypedTextUnchangedOutsideGbk",
               Keys(cli::LineEnd::CrLf, false, false),
               {"\xE4\xB8\xB2"},
               "\xE4\xB8\xB2",
               false}),
    RowName());

TEST(KeyMap, EchoShowsWhatIsSentAsTyped) {
  cli::KeyMap keys({cli::LineEnd::CrLf, false, true, true});
  const auto r = keys.Feed("\xE4\xB8\xB2\x1B\r");
  EXPECT_EQ(r.echo, "\xE4\xB8\xB2\\x1B\r\n");
}

// --- The path asked for by a transfer's key --------------------------------------------

struct PromptRow {
  const char* name;
  std::string typed;  // "{d}" stands for the test's folder
  std::string text;
  cli::PathPrompt::State state = cli::PathPrompt::State::Editing;
  std::vector<std::string> choices = {};
  bool stuck = false;
};
void PrintTo(const PromptRow& r, std::ostream* os) {
  *os << r.name;
}

// "{s}" stands for the separator the system's own paths end a folder with.
#ifdef _WIN32
constexpr char kFolderEnd = '\\';
#else
constexpr char kFolderEnd = '/';
#endif
std::string Separated(std::string text) {
  for (std::size_t at; (at = text.find("{s}")) != std::string::npos;)
    text.replace(at, 3, 1, kFolderEnd);
  return text;
}

std::string InFolder(std::string text, const std::string& folder) {
  for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, folder);
  return Separated(text);
}

class PathPromptRows : public ::testing::TestWithParam<PromptRow> {};

// The folder holds alpha.bin, alpine/, "beta 2.bin", .hidden, and two names whose second
// characters share their first two bytes.
TEST_P(PathPromptRows, EditAndCompleteAsAShellLineDoes) {
  TempFolder folder;
  for (const char* name : {"alpha.bin", "beta 2.bin", ".hidden", "\xE6\x95\xB0\xE5\xAD\x97.txt",
                           "\xE6\x95\xB0\xE5\xAD\x90.bin"})
    WriteFile(folder / name, "x");
  std::filesystem::create_directory(folder / "alpine");
  cli::PathPrompt prompt;
  const PromptRow& row = GetParam();
#ifdef _WIN32
  // The names above are made through the narrow calls, which Windows reads in its ANSI code
  // page rather than as UTF-8: the folder then holds other names than the row expects.
  if (std::string_view(row.name) == "ACommonPartEndsAtAWholeCharacter")
    GTEST_SKIP() << "the test's UTF-8 names are made in the ANSI code page here";
#endif
  // Key by key, as a slow typist's terminal hands them over, where the row has no sequence.
  if (row.typed.find('\x1B') == std::string::npos) {
    for (const char c : InFolder(row.typed, folder.path())) prompt.Feed(std::string(1, c));
  } else {
    prompt.Feed(InFolder(row.typed, folder.path()));
  }
  EXPECT_EQ(prompt.text(), InFolder(row.text, folder.path()));
  EXPECT_EQ(prompt.state(), row.state);
  EXPECT_EQ(prompt.TakeChoices(), row.choices);
  EXPECT_EQ(prompt.TakeStuck(), row.stuck);
}

using State = cli::PathPrompt::State;
INSTANTIATE_TEST_SUITE_P(
    Keys, PathPromptRows,
    ::testing::Values(
        PromptRow{"AUniqueNameWithASpaceIsQuoted", "{d}/b\t", "\"{d}/beta 2.bin\""},
        PromptRow{"AFolderGetsItsSeparator", "{d}/alpi\t", "{d}/alpine{s}"},
        PromptRow{"TheCommonPartFirst", "{d}/a\t", "{d}/alp"},
        PromptRow{"ThenTheChoices",
                  "{d}/alp\t",
                  "{d}/alp",
                  State::Editing,
                  {"alpha.bin", Separated("alpine{s}")}},
        PromptRow{"ACommonPartEndsAtAWholeCharacter",
                  "{d}/\xE6\x95\xB0\t",
                  "{d}/\xE6\x95\xB0",
                  State::Editing,
                  {"\xE6\x95\xB0\xE5\xAD\x90.bin", "\xE6\x95\xB0\xE5\xAD\x97.txt"}},
        PromptRow{"HiddenNamesOnlyWithTheirDot", "{d}/.h\t", "{d}/.hidden"},
        PromptRow{"NothingThereRingsTheBell", "{d}/zz\t", "{d}/zz", State::Editing, {}, true},
        PromptRow{
            "AWholeNameRingsTheBell", "{d}/alpha.bin\t", "{d}/alpha.bin", State::Editing, {}, true},
        PromptRow{"TheLastPathIsCompleted", "{d}/alpha.bin {d}/be\t",
                  "{d}/alpha.bin \"{d}/beta 2.bin\""},
        PromptRow{"BackspaceTakesAWholeCharacter", "ab\xE6\x95\xB0\x7F\b", "a"},
        PromptRow{"CtrlUClears",
                  "ab\x15"
                  "c",
                  "c"},
        PromptRow{"ArrowKeysAreNoEsc", "ab\x1B[D\x1B[1;5C\x1BOAc", "abc"},
        PromptRow{"EnterTakesTheLine", "ab\rcd", "ab", State::Taken},
        PromptRow{"EscGivesUp", "ab\x1B", "ab", State::GivenUp},
        PromptRow{"CtrlCGivesUp",
                  "ab\x03"
                  "cd",
                  "ab", State::GivenUp}),
    RowName());

TEST(SplitPaths, TakesSpacesApartAndQuotesTogether) {
  using V = std::vector<std::string>;
  EXPECT_EQ(cli::SplitPaths("a b"), (V{"a", "b"}));
  EXPECT_EQ(cli::SplitPaths("  \"x y/z 1\"  c "), (V{"x y/z 1", "c"}));
  EXPECT_EQ(cli::SplitPaths("   "), V{});
}

}  // namespace
