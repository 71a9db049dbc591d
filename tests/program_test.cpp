// What each program says of itself: the build's one version, and for the window program its
// help, both given without a display, since manual pages are made from them on build machines
// that have none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "run_process.h"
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

class ProgramAnswers : public ::testing::TestWithParam<Answer> {
 protected:
  void SetUp() override {
    // As on a build server: no display of any kind, and no Qt platform chosen for it.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
  }
};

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

// A value the window program does not offer is a usage error, with the status the other two
// programs give it, before any window is made.
TEST(WindowProgram, AUsageErrorEndsWithTwo) {
  if (!TARVO_HAS_WINDOW) GTEST_SKIP() << "no window program in this build";
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(v);
  ProcessResult r = RunProcess({std::string(TARVO_PROGRAM_DIR) + "/tarvo", "--pace", "fast"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--pace"), std::string::npos) << r.err;
}

}  // namespace
