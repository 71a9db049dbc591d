// tarvo-cli send and receive as a user runs them, against lrzsz on a test line: the files, the
// statuses, the summary and the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

#include "cli/common/outgoing_file.h"
#include "line_rig.h"
#include "lrzsz_program.h"
#include "run_process.h"
#include "support.h"
#include "system/crc32.h"
#include "transfer_rig.h"
#include "wait_until.h"

namespace {

// Each transfer test runs the command-line program as a child process on one end of a LineRig and
// starts an lrzsz program on the other end from RunProcess's callback, while the child is running.
// It then judges the run by exit status, printed text and the files left in temporary folders. The
// usage table runs the program alone with arguments it must reject, and the last test calls
// cli::ReadOutgoingFile directly, with no process or line.
const std::string kCli = TARVO_CLI_PATH;

// A skip in SetUp keeps the test body from running. The usage and outgoing-file tests do not use
// this fixture, so they still run where lrzsz is absent.
class TransferCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  }
};

TEST_F(TransferCli, SendsABatchToRb) {
  LineRig rig;
  // The suffixes must differ: a TempFolder's path is the test's own name plus the suffix, and its
  // constructor empties that path, so two equal suffixes would share one folder.
  TempFolder from("_from"), to("_to"), logs("_logs");
  const std::string a = ImageBytes(5000), b = ImageBytes(10);
  WriteFile(from / "a.bin", a);
  WriteFile(from / "b.txt", b);
  // Declared outside the callback so that rb outlives it and can still be waited for after the
  // sender has exited.
  std::unique_ptr<LrzszProgram> far;
  const ProcessResult r = RunProcess(
      {kCli, "send", "--protocol", "ymodem", "-p", rig.a(), from / "a.bin", from / "b.txt"},
      [&](pid_t pid) {
        // rb's first start byte is not to be dropped by the port's open.
        WaitUntil([&] { return HoldsOpen(pid, rig.a()); });
        far = std::make_unique<LrzszProgram>(std::vector<std::string>{"rb", "-q"}, rig.b(),
                                             to.path(), logs / "rb.log");
      });
  EXPECT_EQ(r.status, 0) << r.err;
  // The total is over both files: 5000 + 10 = 5010 bytes.
  EXPECT_NE(r.err.find("Sent 5010 bytes in 2 file(s) by ymodem"), std::string::npos) << r.err;
  ASSERT_TRUE(far);
  // rb must have ended before its files are read, or the last one might not be complete yet.
  EXPECT_EQ(far->Wait(), 0);
  EXPECT_EQ(ReadFile(to / "a.bin"), a);
  EXPECT_EQ(ReadFile(to / "b.txt"), b);
}

TEST_F(TransferCli, ReceivesFromSx1kWithAReport) {
  LineRig rig;
  TempFolder from("_from"), to("_to"), logs("_logs");
  const std::string bytes = ImageBytes(3000);
  WriteFile(from / "f.bin", bytes);
  std::unique_ptr<LrzszProgram> far;
  const ProcessResult r = RunProcess({kCli, "receive", "--protocol", "xmodem", "-p", rig.a(),
                                      "--output", to / "got.bin", "--report", logs / "r.json"},
                                     [&](pid_t) {
                                       // No wait for the port here: an XMODEM sender stays quiet
                                       // until the receiver's start character arrives.
                                       far = std::make_unique<LrzszProgram>(
                                           std::vector<std::string>{"sx", "-q", "-k", "f.bin"},
                                           rig.b(), from.path(), logs / "sx.log");
                                     });
  EXPECT_EQ(r.status, 0) << r.err;
  // XMODEM fills whole blocks, so the 3000 bytes can arrive as 3072, the last 72 being 0x1A.
  EXPECT_TRUE(SameUpToPadding(bytes, ReadFile(to / "got.bin")));
  EXPECT_EQ(FolderNames(to.path()), std::vector<std::string>{"got.bin"});
  EXPECT_NE(r.out.find(to / "got.bin"), std::string::npos) << r.out;
  const auto report = nlohmann::json::parse(ReadFile(logs / "r.json"));
  EXPECT_EQ(report["status"], 0);
  EXPECT_EQ(report["direction"], "receive");
  EXPECT_EQ(report["protocol"], "xmodem");
  EXPECT_EQ(report["outcome"], "success");
  ASSERT_EQ(report["files"].size(), 1u);
  // The checksum is taken over the file as saved, with whatever padding it kept, not over the
  // bytes sent.
  EXPECT_EQ(report["files"][0]["crc32"], sys::Crc32Text(ReadFile(to / "got.bin")));
}

TEST_F(TransferCli, KeepsAnExistingFileUnlessToldAndSaysSoWithStatusFive) {
  for (bool overwrite : {false, true}) {
    LineRig rig;
    TempFolder from("_from"), to("_to"), logs("_logs");
    WriteFile(from / "keep.txt", "theirs");
    WriteFile(to / "keep.txt", "mine");
    // Without --protocol the default must cope with sb's YMODEM batch, where the file name comes
    // from the sender; hence a folder is given, not an output file.
    std::vector<std::string> args = {kCli, "receive", "-p", rig.a(), "--dir", to.path()};
    if (overwrite) args.push_back("--overwrite");
    std::unique_ptr<LrzszProgram> far;
    const ProcessResult r = RunProcess(args, [&](pid_t) {
      far = std::make_unique<LrzszProgram>(std::vector<std::string>{"sb", "-q", "keep.txt"},
                                           rig.b(), from.path(), logs / "sb.log");
    });
    EXPECT_EQ(r.status, overwrite ? 0 : 5) << r.err;
    EXPECT_EQ(ReadFile(to / "keep.txt"), overwrite ? "theirs" : "mine");
    // A single name shows that neither a renamed copy nor a partial file was left beside it.
    EXPECT_EQ(FolderNames(to.path()), std::vector<std::string>{"keep.txt"});
    if (!overwrite) {
      EXPECT_NE(r.err.find("is there already"), std::string::npos) << r.err;
    }
  }
}

// `said` is a fragment to be found in the error output, not the whole message.
struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  std::string said;
};

class TransferUsage : public ::testing::TestWithParam<UsageRow> {};

TEST_P(TransferUsage, IsRefusedBeforeThePortIsOpened) {
  std::vector<std::string> args = {kCli};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ProcessResult r = RunProcess(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
}

// The port in these rows does not exist, so a run that got as far as opening it would not give the
// expected complaint about the arguments.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferUsage,
    ::testing::Values(UsageRow{"XmodemWithoutOutput",
                               {"receive", "--protocol", "xmodem", "-p", "/nonexistent"},
                               "--output"},
                      UsageRow{"XmodemWithTwoFiles",
                               {"send", "--protocol", "xmodem", "-p", "/nonexistent",
                                "/etc/hostname", "/etc/hostname"},
                               "one file"},
                      UsageRow{"ReceiveCrcIsNoChoice",
                               {"receive", "--protocol", "xmodem-crc", "-p", "/nonexistent",
                                "--output", "x"},
                               "--protocol"},
                      UsageRow{"DirAndOutput",
                               {"receive", "-p", "/nonexistent", "--dir", ".", "--output", "x"},
                               "--output"}),
    RowName());

// A file to send is named in block 0 by its path's last part, a leading dot kept, and one
// that cannot be sent says why: the same rule for `send` and for the monitor's keys.
TEST(OutgoingFiles, TakeThePathsLastPartOrSayWhyNot) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "sub");
  WriteFile(folder / ".profile", "dot");
  WriteFile(folder / "sub/fw.bin", "image");
  // Sparse: a size past the limit costs no disk.
  WriteFile(folder / "huge.bin", "");
  // 1 << 31 is 2147483648, exactly 2 GiB and so the smallest size refused; the wide type is needed
  // because the shift would overflow an int.
  std::filesystem::resize_file(folder / "huge.bin", std::uintmax_t{1} << 31);
  struct Row {
    // An empty `why` marks a file that must be accepted; `name` and `bytes` are compared only
    // then.
    std::string path, name, bytes, why;
  };
  const Row rows[] = {
      {folder / ".profile", ".profile", "dot", ""},
      {folder / "sub/fw.bin", "fw.bin", "image", ""},
      {folder / "sub", "", "", "it is not a regular file"},
      {folder / "huge.bin", "", "", "it is 2 GiB or more"},
      {folder / "missing.bin", "", "", "No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::string why;
    const std::optional<xfer::OutgoingFile> file = cli::ReadOutgoingFile(row.path, why);
    ASSERT_EQ(file.has_value(), row.why.empty()) << why;
    if (file) {
      EXPECT_EQ(file->name, row.name);
      EXPECT_EQ(file->bytes, row.bytes);
      // The file was only just written, so its exact time is not known here, only that one was
      // filled in.
      EXPECT_GT(file->mtime, 0);
    } else {
      EXPECT_EQ(why, row.why);
    }
  }
}

}  // namespace
