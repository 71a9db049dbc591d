// What each program says of itself: the build's one version, and for the window program its
// help, both given without a display, since manual pages are made from them on build machines
// that have none; and how the window program refuses to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "app/window_status.h"
#include "listing.h"
#include "run_process.h"
#include "support.h"
#include "tarvo_version.h"

namespace {

struct Answer {
  const char* name;
  std::vector<std::string> args;
  std::string expected;  // the whole of standard output, or its start when `prefixOnly`
  bool prefixOnly = false;
};

void PrintTo(const Answer& a, std::ostream* os) {
  *os << a.name;
}

// As on a build server: no display of any kind, and no Qt platform chosen for it.
class WithoutADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
  }
};

class ProgramAnswers : public WithoutADisplay, public ::testing::WithParamInterface<Answer> {};

TEST_P(ProgramAnswers, PrintAndEndWithoutADisplay) {
  const Answer& a = GetParam();
  ProcessResult r = RunProcess(a.args);
  EXPECT_EQ(r.status, 0) << r.err;
  if (a.prefixOnly)
    EXPECT_EQ(r.out.substr(0, a.expected.size()), a.expected) << r.out;
  else
    EXPECT_EQ(r.out, a.expected);
  EXPECT_EQ(r.err, "");
}

std::vector<Answer> Answers() {
  const std::string dir = TARVO_PROGRAM_DIR;
  std::vector<Answer> answers = {
      {"CliVersion", {dir + "/tarvo-cli", "--version"}, "tarvo-cli " TARVO_VERSION_TEXT "\n"},
      {"BoardVersion", {dir + "/tarvo-board", "--version"}, "tarvo-board " TARVO_VERSION_TEXT "\n"},
  };
  if (TARVO_HAS_WINDOW) {
    answers.push_back(
        {"WindowVersion", {dir + "/tarvo", "--version"}, "tarvo " TARVO_VERSION_TEXT "\n"});
    answers.push_back({"WindowHelp",
                       {dir + "/tarvo", "--help"},
                       "Tarvo: firmware downloader and serial terminal\n",
                       true});
  }
  return answers;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramAnswers, ::testing::ValuesIn(Answers()),
                         [](const auto& info) { return std::string(info.param.name); });

// The window program's refusals, before any window is made: a usage error as the other two
// programs have it, and a start without a display, each with its status and its reason on
// the first line of standard error, in place of the toolkit's abort.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string says;  // on the first line
  int lines;         // of standard error
};
void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class WindowRefusals : public WithoutADisplay, public ::testing::WithParamInterface<Refusal> {};

TEST_P(WindowRefusals, EndWithTheirStatusAndSayWhyFirst) {
  if (!TARVO_HAS_WINDOW) GTEST_SKIP() << "no window program in this build";
  const Refusal& row = GetParam();
  std::vector<std::string> args = {std::string(TARVO_PROGRAM_DIR) + "/tarvo"};
  args.insert(args.end(), row.args.begin(), row.args.end());
  const ProcessResult r = RunProcess(args);
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_EQ(r.err.rfind("tarvo: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(row.says), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), row.lines) << r.err;
  EXPECT_EQ(r.err.back(), '\n') << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowRefusals,
    ::testing::Values(
        // The error, then the pointer to --help.
        Refusal{"ValueNotOffered", {"--pace", "fast"}, kWindowUsage, "--pace", 2},
        Refusal{"UnknownOption", {"--bogus"}, kWindowUsage, "--bogus", 2},
        Refusal{"PortWithoutItsPath", {"--port"}, kWindowUsage, "--port", 2},
        Refusal{"NoDisplay", {}, kNoDisplay, "no display", 1},
        // A port named that is not there is warned of before anything else is tried.
        Refusal{"AbsentPortWarnedOfFirst",
                {"--port", "/nonexistent/tarvo-port"},
                kNoDisplay,
                "warning: the port /nonexistent/tarvo-port does not exist; it is listed once it "
                "opens",
                2},
        Refusal{"NoDisplayNamesTheVariables",
                {"--no-settings"},
                kNoDisplay,
                "DISPLAY unset, WAYLAND_DISPLAY unset, QT_QPA_PLATFORM unset",
                1},
        // A toolkit option reaches the toolkit rather than being refused as unknown.
        Refusal{"ToolkitOptionPassedOn",
                {"-platform", "tarvo-no-such-platform"},
                kNoDisplay,
                "\"tarvo-no-such-platform\"",
                1},
        Refusal{"ToolkitOptionWithTwoDashes",
                {"--platform", "tarvo-no-such-platform"},
                kNoDisplay,
                "\"tarvo-no-such-platform\"",
                1}),
    RowName());

// The window program's statuses, written down for people: each listing holds its table.
class WindowStatusListing : public ::testing::TestWithParam<Listing> {};

TEST_P(WindowStatusListing, HoldsEveryStatusOfTheTableInOrder) {
  const std::string text = GetParam().text();
  EXPECT_EQ(RowsOf(text, GetParam().heading, GetParam().rowPattern), GetParam().table()) << text;
}

ListingRows WindowStatusRows() {
  return TableRows(kWindowStatuses);
}

std::vector<Listing> WindowListings() {
  std::vector<Listing> listings = {{"Readme", [] { return ReadFile(TARVO_README_PATH); },
                                    "| `tarvo` status | meaning |", kReadmeStatusRow,
                                    WindowStatusRows}};
  if (TARVO_HAS_WINDOW)
    listings.push_back(
        {"Help",
         [] {
           return RunProcess({std::string(TARVO_PROGRAM_DIR) + "/tarvo", "--help"}).out;
         },
         "Exit status:", kHelpStatusRow, WindowStatusRows});
  return listings;
}

INSTANTIATE_TEST_SUITE_P(Listings, WindowStatusListing, ::testing::ValuesIn(WindowListings()),
                         RowName());

}  // namespace
