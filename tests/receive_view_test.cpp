// The receive box's own view of the stream, without a window: what each option makes of the
// bytes, wherever the reads split them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/receive_view.h"

namespace {

using term::ShownEncoding;
using term::ShowOptions;
using term::StyleRun;
using term::TextStyle;

struct Shown {
  std::string text;
  std::vector<StyleRun> runs;
};

Shown Feed(const ShowOptions& options, const std::vector<std::string>& reads) {
  term::ReceiveView view(options);
  Shown shown;
  for (const std::string& r : reads) view.Feed(r, "[t] ", shown.text, shown.runs);
  view.FlushRow(shown.text);
  return shown;
}

// The runs as "offset:foreground/background/bold" words, for a readable failure.
std::string Words(const std::vector<StyleRun>& runs) {
  std::string out;
  for (const StyleRun& r : runs)
    out += std::to_string(r.offset) + ":" + std::to_string(r.style.foreground) + "/" +
           std::to_string(r.style.background) + (r.style.bold ? "b " : " ");
  return out;
}

struct Row {
  const char* name;
  ShowOptions options;
  std::string stream;
  std::string text;
  std::string runs;
};

constexpr ShowOptions kColours{false, false, ShownEncoding::Gbk, true};

const Row kRows[] = {
    {"EightColoursAndReset", kColours, "a\x1B[31mb\x1B[0mc\x1B[mD", "abcD", "1:1/-1 2:-1/-1 "},
    {"BrightBoldAndBackground", kColours, "\x1B[1;94;43mx\x1B[22;39;49my\x1B[101mz", "xyz",
     "0:12/3b 1:-1/-1 2:-1/9 "},
    {"ExtendedColoursTakeTheirNumbers", kColours, "\x1B[38;5;2ma\x1B[38;5;200;1mb\x1B[38;2;1;2;3mc",
     "abc", "0:2/-1 1:-1/-1b "},
    {"OtherSequencesLeaveNothing", kColours,
     "a\x1B[2J\x1B[10;20H\x1B[?25lb\x1B(Bc\x1B]0;title\ad\x1B]2;t\x1B\\e\x1B"
     "7f",
     "abcdef", ""},
    {"AStyleNoTextFollowsIsNotARun", kColours, "a\x1B[31m\x1B[32m\x1B[0mb", "ab", ""},
    {"StampsKeepTheBoxsColours",
     {false, true, ShownEncoding::Gbk, true},
     "\x1B[31ma\r\nb\x1B[0m\r\nc",
     "[t] a\r\n[t] b\r\n[t] c",
     "4:1/-1 7:-1/-1 11:1/-1 12:-1/-1 "},
    {"OffTheSequencesAreText", {}, "a\x1B[31mb", "a\x1B[31mb", ""},
    {"StampsAtEachLineStart",
     {false, true, ShownEncoding::Gbk, false},
     "a\r\nb\rc\nd",
     "[t] a\r\n[t] b\r[t] c\n[t] d",
     ""},
    {"RawEscapesAllButPrintableAscii",
     {false, false, ShownEncoding::Raw, false},
     std::string("a\x00\x7F\xFF\\\r\n", 7),
     "a\\x00\\x7F\\xFF\\\\x0D\\x0A\r\n",
     ""},
    {"Utf8ToCodePage936",
     {false, false, ShownEncoding::Utf8, false},
     std::string("\xE4\xB8\xB2\x00!", 5),
     "\xB4\xAE!",
     ""},
    {"HexRowsAreStampedByTheirFirstByte",
     {true, true, ShownEncoding::Gbk, false},
     "0123456789abcdefXY",
     "[t] 00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\r\n"
     "[t] 00000010  58 59                                             |XY|\r\n",
     ""},
};

class ReceiveViewRows : public ::testing::TestWithParam<Row> {};

// Every split of the stream into two reads shows the same as one read.
TEST_P(ReceiveViewRows, ShowTheSameWhereverTheReadsSplitTheStream) {
  const Row& row = GetParam();
  for (std::size_t cut = 0; cut <= row.stream.size(); ++cut) {
    const Shown shown = Feed(row.options, {row.stream.substr(0, cut), row.stream.substr(cut)});
    EXPECT_EQ(shown.text, row.text) << "cut at " << cut;
    EXPECT_EQ(Words(shown.runs), row.runs) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReceiveViewRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Switched both ways mid-stream: the row begun is shown, the offsets count every byte, a
// stamp waits for the next line and is drawn in the box's colours, and a colour ends where the
// option went off.
TEST(ReceiveView, SwitchesTakeEffectAtTheNextByte) {
  term::ReceiveView view;
  Shown shown;
  view.Continue(3);  // the box showed "abc" before the view took over
  shown.text = "abc";
  view.SetOptions({true, false, ShownEncoding::Gbk, false}, shown.text, shown.runs);
  view.Feed("defgh", "", shown.text, shown.runs);
  view.SetOptions({false, true, ShownEncoding::Gbk, true}, shown.text, shown.runs);
  view.Feed("\x1B[35mij\r\nk", "[s] ", shown.text, shown.runs);
  view.SetOptions({false, true, ShownEncoding::Gbk, false}, shown.text, shown.runs);
  view.Feed("l", "[u] ", shown.text, shown.runs);
  EXPECT_EQ(shown.text,
            "abc\r\n"
            "00000003  64 65 66 67 68                                    |defgh|\r\n"
            "[s] ij\r\n[s] kl");
  EXPECT_EQ(Words(shown.runs), "78:5/-1 82:-1/-1 86:5/-1 87:-1/-1 ");
}

}  // namespace
