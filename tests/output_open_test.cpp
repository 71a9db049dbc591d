// How sys::File opens what the programs write, for links of the user's own: followed to the
// file they name, made where a link to nothing points, and the link itself never replaced.
// (Links of another user's, which need a second user, are the programs' own tests.)
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "system/file_io.h"
#include "temp_path.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// std::filesystem's links where the library has them; Windows' own call where it does not.
void MakeLink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  // Some systems (Wine) say yes and make nothing: the link is looked for after.
  const DWORD made = CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                                         SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
                         ? GetFileAttributesW(link.wstring().c_str())
                         : INVALID_FILE_ATTRIBUTES;
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT))
    throw fs::filesystem_error(
        "CreateSymbolicLinkW failed", target, link,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
  fs::create_symlink(target, link);
#endif
}

std::string Text(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

struct OwnLinkRow {
  const char* name;
  // Makes the links in `folder`; returns the path to open and, through `file`, the file it
  // must reach.
  std::function<fs::path(const fs::path& folder, fs::path& file)> make;
  sys::WriteMode mode;
  bool empty;          // CreateWrite; else OpenWrite with `mode`
  std::string before;  // what the file holds first; empty: it is not there
  std::string after;
};
void PrintTo(const OwnLinkRow& r, std::ostream* os) {
  *os << r.name;
}

class OwnLinks : public ::testing::TestWithParam<OwnLinkRow> {};

TEST_P(OwnLinks, AreFollowedToTheFileTheyNameAndStayLinks) {
  const OwnLinkRow& row = GetParam();
  const fs::path folder = fs::path(TestTempPath(""));
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  fs::path file;
  fs::path path;
  try {
    path = row.make(folder, file);
  } catch (const fs::filesystem_error& e) {
    fs::remove_all(folder);
    GTEST_SKIP() << "this system does not let the test make a symbolic link: " << e.what();
  }
  if (!row.before.empty()) std::ofstream(file, std::ios::binary) << row.before;

  sys::File out;
  const int error = row.empty ? out.CreateWrite(Text(path)) : out.OpenWrite(Text(path), row.mode);
  ASSERT_EQ(error, 0) << sys::FileErrorText(error, out.refusedLink());
  EXPECT_TRUE(out.IsRegular());
  ASSERT_EQ(out.WriteAll("new", 3), 0);
  out.Close();
  EXPECT_EQ(ReadWhole(file), row.after);
  EXPECT_TRUE(fs::is_symlink(path)) << "the link itself was replaced";
  fs::remove_all(folder);
}

fs::path LinkToFile(const fs::path& folder, fs::path& file) {
  file = folder / "file.txt";
  MakeLink("file.txt", folder / "link");
  return folder / "link";
}
fs::path LinkToNothingInASubfolder(const fs::path& folder, fs::path& file) {
  file = folder / "sub" / "made.txt";
  MakeLink(fs::path("sub") / "made.txt", folder / "link");
  return folder / "link";
}
fs::path ChainOfLinks(const fs::path& folder, fs::path& file) {
  file = folder / "sub" / "file.txt";
  MakeLink("file.txt", folder / "sub" / "inner");
  MakeLink(fs::path("sub") / "inner", folder / "link");
  return folder / "link";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OwnLinks,
    ::testing::Values(OwnLinkRow{"CreateWriteEmptiesTheFileItNames", LinkToFile,
                                 sys::WriteMode::Keep, true, "older and longer", "new"},
                      OwnLinkRow{"AppendAddsToTheFileItNames", LinkToFile, sys::WriteMode::Append,
                                 false, "old ", "old new"},
                      OwnLinkRow{"KeepWritesOverTheStartOfTheFileItNames", LinkToFile,
                                 sys::WriteMode::Keep, false, "older", "newer"},
                      OwnLinkRow{"ALinkToNothingMakesTheFileItNames", LinkToNothingInASubfolder,
                                 sys::WriteMode::Append, false, "", "new"},
                      OwnLinkRow{"AChainOfLinksReachesItsEnd", ChainOfLinks, sys::WriteMode::Keep,
                                 true, "old", "new"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link that names a file already there is not "new": the capture's plain open keeps
// refusing it, as it refuses any file that stands at its path.
TEST(OwnLinks, ANewFileIsNotMadeThroughALink) {
  const fs::path folder = fs::path(TestTempPath(""));
  fs::remove_all(folder);
  fs::create_directories(folder);
  try {
    MakeLink("nothing-yet.txt", folder / "link");
  } catch (const fs::filesystem_error& e) {
    fs::remove_all(folder);
    GTEST_SKIP() << "this system does not let the test make a symbolic link: " << e.what();
  }
  sys::File out;
  EXPECT_EQ(out.OpenWrite(Text(folder / "link"), sys::WriteMode::New), EEXIST);
  EXPECT_FALSE(fs::exists(folder / "nothing-yet.txt"));
  fs::remove_all(folder);
}

#ifndef _WIN32
// A FIFO whose reader has gone fails the write, as a full disk would: the program that wrote
// (this test, which leaves SIGPIPE as the system has it, as the window does) goes on.
TEST(StreamOutputs, AFifoWhoseReaderWentFailsTheWriteAndEndsNothing) {
  const fs::path folder = fs::path(TestTempPath(""));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string fifo = Text(folder / "fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  sys::File out;
  ASSERT_EQ(out.CreateWrite(fifo), 0);
  EXPECT_FALSE(out.IsRegular());
  ASSERT_EQ(out.WriteAll("seen", 4), 0);
  ::close(reader);
  EXPECT_EQ(out.WriteAll("lost", 4), EPIPE);
  fs::remove_all(folder);
}
#endif

}  // namespace
