// The transfers against lrzsz, the classic X/YMODEM programs, each on its own line of two
// pseudo-terminal pairs: Tarvo sending to rb, rx -c and rx, and receiving from sb, sx -k and
// sx. YMODEM arrives exact, names too; XMODEM exact up to its last block's padding.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "line_rig.h"
#include "lrzsz_program.h"
#include "support.h"
#include "transfer/received_files.h"
#include "transfer/transfer.h"
#include "transfer_rig.h"

namespace {

using xfer::Protocol;
using xfer::Status;

// One pairing of a Tarvo protocol with an lrzsz command line. A row fills just one of the two
// vectors, the other staying empty: kTakers fills lrzszTakes and kSenders fills lrzszSends. The
// first element is the program, looked up on PATH, and the rest are its options; the tests append
// a file name where one is needed.
struct LrzszRow {
  const char* name;
  Protocol tarvo;                       // Tarvo's side
  std::vector<std::string> lrzszSends;  // the program that sends, where Tarvo receives
  std::vector<std::string> lrzszTakes;  // the program that receives, where Tarvo sends
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// contents.
void PrintTo(const LrzszRow& r, std::ostream* os) {
  *os << r.name;
}

// Where Tarvo sends, and where it receives.
const LrzszRow kTakers[] = {
    {"Ymodem", Protocol::Ymodem, {}, {"rb", "-q"}},
    {"XmodemCrc", Protocol::XmodemCrc, {}, {"rx", "-q", "-c"}},
    {"Xmodem", Protocol::Xmodem, {}, {"rx", "-q"}},
};
// Xmodem and Xmodem1k differ only in lrzsz's options: the sender picks the block length, so Tarvo
// receives both with the same Protocol::Xmodem.
const LrzszRow kSenders[] = {
    {"Ymodem", Protocol::Ymodem, {"sb", "-q"}, {}},
    {"Xmodem", Protocol::Xmodem, {"sx", "-q"}, {}},
    {"Xmodem1k", Protocol::Xmodem, {"sx", "-q", "-k"}, {}},
};
// Each side of the 128 and 1024 byte block lengths, plus the empty file. 1 << 20 is 1048576 bytes,
// or 8192 blocks of 128 and 1024 blocks of 1024, so the one-byte block number wraps many times.
constexpr std::size_t kSizes[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 1 << 20};

using LrzszCase = std::tuple<LrzszRow, std::size_t>;

class AgainstLrzsz : public ::testing::TestWithParam<LrzszCase> {
 protected:
  // A skip here keeps the test body from running, so no body has to allow for a failed exec.
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  }
  const LrzszRow& row() const { return std::get<0>(GetParam()); }
  bool ymodem() const { return row().tarvo == Protocol::Ymodem; }
  // XMODEM's rows also send a file that ends in 0x1A, which it cannot tell from its padding.
  std::vector<std::string> Files() const {
    const std::size_t size = std::get<1>(GetParam());
    std::vector<std::string> files = {ImageBytes(size)};
    // An empty string has no last byte to replace, so size 0 gives one file in every row. Size 128
    // under XMODEM gives two, both of 128 bytes, the second with 0x1A as its last.
    if (!ymodem() && size > 0) {
      files.push_back(files[0]);
      files[1].back() = '\x1A';
    }
    return files;
  }
};

// Two suites on one fixture, so that each direction is instantiated with its own rows.
class LrzszReceives : public AgainstLrzsz {};
class LrzszSends : public AgainstLrzsz {};

TEST_P(LrzszReceives, WhatTarvoSends) {
  for (const std::string& bytes : Files()) {
    // A new rig, folders and program for each file, so nothing left from one transfer reaches the
    // next.
    LineRig rig;
    TempFolder folder, logs("_logs");
    std::vector<std::string> args = row().lrzszTakes;
    // XMODEM carries no file name, so rx must be told one; rb takes it from the transfer itself.
    if (!ymodem()) args.push_back("out.bin");
    // Tarvo's port first: its open drops what waits unread, a start byte too.
    TarvoEnd tarvo(rig.a());
    // Returns before lrzsz is started when the port did not open.
    ASSERT_TRUE(tarvo.opened());
    // Declared after the rig and the folders, so it is destroyed before them: the process is
    // reaped and the relay joined while they still exist.
    LrzszProgram far(args, rig.b(), folder.path(), logs / "lrzsz.log");
    xfer::Endpoint end = tarvo.End();
    const xfer::Result r = xfer::Send(end, row().tarvo, {{"f.bin", bytes, 1700000000}});
    // Waited for once and kept, because a process can be reaped only once. Coming before the
    // checks, it also means that lrzsz has ended before its log and output are read.
    const int exited = far.Wait();
    EXPECT_EQ(r.status, Status::Success) << r.detail << "\n" << ReadFile(logs / "lrzsz.log");
    EXPECT_EQ(exited, 0) << ReadFile(logs / "lrzsz.log");
    if (ymodem())
      EXPECT_EQ(ReadFile(folder / "f.bin"), bytes);
    else
      EXPECT_TRUE(SameUpToPadding(bytes, ReadFile(folder / "out.bin")));
  }
}

TEST_P(LrzszSends, WhatTarvoReceives) {
  for (const std::string& bytes : Files()) {
    LineRig rig;
    TempFolder from("_from"), to("_to"), logs("_logs");
    WriteFile(from / "f.bin", bytes);
    std::vector<std::string> args = row().lrzszSends;
    // A bare name is enough, as the program runs in the folder that holds the file.
    args.push_back("f.bin");
    TarvoEnd tarvo(rig.a());
    ASSERT_TRUE(tarvo.opened());
    LrzszProgram far(args, rig.b(), from.path(), logs / "lrzsz.log");
    xfer::Endpoint end = tarvo.End();
    xfer::FolderSink folder(to.path(), false);
    xfer::FileSink file(to / "out.bin", false);
    // The two sinks are different classes, so one is cast to the base to give both branches of the
    // conditional a common type.
    const xfer::Result r =
        xfer::Receive(end, row().tarvo, ymodem() ? static_cast<xfer::Sink&>(folder) : file);
    EXPECT_EQ(r.status, Status::Success) << r.detail;
    EXPECT_EQ(far.Wait(), 0) << ReadFile(logs / "lrzsz.log");
    if (ymodem())
      EXPECT_EQ(ReadFile(to / "f.bin"), bytes);
    else
      EXPECT_TRUE(SameUpToPadding(bytes, ReadFile(to / "out.bin")));
  }
}

// Gives names such as Ymodem_1024. GoogleTest wants them unique and made of letters, digits and
// underscores.
std::string CaseName(const ::testing::TestParamInfo<LrzszCase>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
}
// Three rows by nine sizes: 27 cases.
INSTANTIATE_TEST_SUITE_P(Rows, LrzszReceives,
                         ::testing::Combine(::testing::ValuesIn(kTakers),
                                            ::testing::ValuesIn(kSizes)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Rows, LrzszSends,
                         ::testing::Combine(::testing::ValuesIn(kSenders),
                                            ::testing::ValuesIn(kSizes)),
                         CaseName);

// Three files in one batch, with names in GB18030 and in UTF-8: names and bytes exact both
// ways.
const std::vector<xfer::OutgoingFile>& Batch() {
  // Built on the first call and then shared, so what is sent and what is compared are the same
  // objects.
  static const std::vector<xfer::OutgoingFile> files = {
      {"\xC8\xD5\xD6\xBE.log", ImageBytes(3000), 1700000000},          // GB18030
      {"\xE5\x9B\xBA\xE4\xBB\xB6.bin", ImageBytes(1024), 1700000001},  // UTF-8
      {"plain.txt", "plain\n", 1700000002},
  };
  return files;
}

class BatchAgainstLrzsz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz is not installed (scripts/setup.sh installs it)";
  }
};

TEST_F(BatchAgainstLrzsz, TarvoSendsThreeFilesToRb) {
  LineRig rig;
  TempFolder folder, logs("_logs");
  TarvoEnd tarvo(rig.a());
  ASSERT_TRUE(tarvo.opened());
  LrzszProgram far({"rb", "-q"}, rig.b(), folder.path(), logs / "lrzsz.log");
  xfer::Endpoint end = tarvo.End();
  const xfer::Result r = xfer::Send(end, Protocol::Ymodem, Batch());
  EXPECT_EQ(r.status, Status::Success) << r.detail;
  EXPECT_EQ(r.files, 3);
  EXPECT_EQ(far.Wait(), 0) << ReadFile(logs / "lrzsz.log");
  std::vector<std::string> names;
  for (const auto& f : Batch()) {
    EXPECT_EQ(ReadFile(folder / f.name), f.bytes) << xfer::ShownName(f.name);
    names.push_back(f.name);
  }
  // Strings compare by unsigned bytes, so plain.txt comes first, then the names starting with 0xC8
  // and 0xE5. Comparing whole lists also catches an extra file in the folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(folder.path()), names);
}

TEST_F(BatchAgainstLrzsz, TarvoReceivesThreeFilesFromSb) {
  LineRig rig;
  TempFolder from("_from"), to("_to"), logs("_logs");
  std::vector<std::string> args = {"sb", "-q"};
  std::vector<std::string> names;
  for (const auto& f : Batch()) {
    WriteFile(from / f.name, f.bytes);
    // The name's bytes go to sb as they are, with no shell or conversion between.
    args.push_back(f.name);
    names.push_back(f.name);
  }
  TarvoEnd tarvo(rig.a());
  ASSERT_TRUE(tarvo.opened());
  LrzszProgram far(args, rig.b(), from.path(), logs / "lrzsz.log");
  xfer::Endpoint end = tarvo.End();
  xfer::FolderSink sink(to.path(), false);
  const xfer::Result r = xfer::Receive(end, Protocol::Ymodem, sink);
  EXPECT_EQ(r.status, Status::Success) << r.detail;
  EXPECT_EQ(r.files, 3);
  EXPECT_EQ(far.Wait(), 0) << ReadFile(logs / "lrzsz.log");
  for (const auto& f : Batch())
    EXPECT_EQ(ReadFile(to / f.name), f.bytes) << xfer::ShownName(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FolderNames(to.path()), names);
}

// Tarvo's cancel, midway, stops lrzsz with CAN CAN: it gives up at once rather than after its
// own time-outs, and Tarvo keeps no part of what it received.
TEST_F(BatchAgainstLrzsz, TarvoCancellingMidwayStopsRb) {
  LineRig rig;
  TempFolder folder, logs("_logs");
  TarvoEnd tarvo(rig.a());
  ASSERT_TRUE(tarvo.opened());
  LrzszProgram far({"rb", "-q"}, rig.b(), folder.path(), logs / "lrzsz.log");
  xfer::Hooks hooks;
  // Turns true after 100000 bytes have passed towards lrzsz, about a tenth of the 1048576 in the
  // file, so the transfer is well under way but far from done.
  hooks.cancel = [&rig] { return rig.passedToB() > 100000; };
  xfer::Endpoint end = tarvo.End({}, hooks);
  const xfer::Result r = xfer::Send(end, Protocol::Ymodem, {{"big.bin", ImageBytes(1 << 20), 0}});
  EXPECT_EQ(r.status, Status::Cancelled) << r.detail;
  EXPECT_NE(far.Wait(20000), 0);
}

TEST_F(BatchAgainstLrzsz, TarvoCancellingMidwayStopsSbAndKeepsNothing) {
  LineRig rig;
  TempFolder from("_from"), to("_to"), logs("_logs");
  WriteFile(from / "big.bin", ImageBytes(1 << 20));
  TarvoEnd tarvo(rig.a());
  ASSERT_TRUE(tarvo.opened());
  LrzszProgram far({"sb", "-q", "big.bin"}, rig.b(), from.path(), logs / "lrzsz.log");
  xfer::Hooks hooks;
  // Shared by the two hooks: progress stores the count and cancel reads it. Both hold it by
  // reference, so it must outlive the transfer.
  std::int64_t got = 0;
  hooks.progress = [&got](const xfer::Progress& p) { got = p.done; };
  hooks.cancel = [&got] { return got > 100000; };
  xfer::Endpoint end = tarvo.End({}, hooks);
  xfer::FolderSink sink(to.path(), false);
  const xfer::Result r = xfer::Receive(end, Protocol::Ymodem, sink);
  EXPECT_EQ(r.status, Status::Cancelled) << r.detail;
  EXPECT_NE(far.Wait(20000), 0);
  // The sink is still alive here, so the folder must be empty without help from its destructor.
  EXPECT_TRUE(FolderNames(to.path()).empty());
}

}  // namespace
