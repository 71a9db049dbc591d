// The growing capture on a clock of the test's own: when it writes, what it holds, how it
// follows its path and what it tells, with no process, port or real second in the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_path.h"
#include "terminal/capture_writer.h"
#include "zero_streams.h"

namespace {

namespace fs = std::filesystem;

const std::string kTrailer = "<trailer>";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A writer on a clock that moves only when the test says, keeping every note it tells.
class CaptureWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = TestTempPath(".dir");
    fs::remove_all(folder);
    fs::create_directory(folder);
    path = (fs::path(folder) / "capture.txt").string();
  }
  void TearDown() override {
    writer.reset();  // the file closed first: Windows takes no open file away
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  term::CaptureWriter& Make(bool stamped = false) {
    writer.emplace(path, stamped,
                   term::CaptureClock{[this] { return now; }, [] { return kTrailer; }},
                   [this](const term::CaptureEvent& e) { notes.push_back(e); });
    return *writer;
  }
  bool Told(term::CaptureNote note) const {
    for (const auto& e : notes)
      if (e.note == note) return true;
    return false;
  }

  std::string folder, path;
  // Near the wrap of the system's millisecond count: the periods must hold across it.
  std::uint32_t now = 0xFFFFFF00u;
  std::optional<term::CaptureWriter> writer;
  std::vector<term::CaptureEvent> notes;
};

struct ModeRow {
  const char* name;
  const char* existing;  // nullptr: no file there
  bool append, overwrite, stamped;
  std::vector<std::string> reads;
  std::string grown;  // what the file holds once the flush period has passed
};
void PrintTo(const ModeRow& r, std::ostream* os) {
  *os << r.name;
}

class CaptureModes : public CaptureWriterTest, public ::testing::WithParamInterface<ModeRow> {};

// Nothing is written before the flush period, all that came once it has passed, and the
// trailer at the end; a file given up with --overwrite stays whole until then.
TEST_P(CaptureModes, HoldWhatCameOnceThePeriodPassesAndTheTrailerAtTheEnd) {
  const ModeRow& row = GetParam();
  if (row.existing) WriteFile(path, row.existing);
  term::CaptureWriter& w = Make(row.stamped);
  ASSERT_TRUE(w.Open(row.append, row.overwrite));
  for (const auto& read : row.reads) w.Add(read, "[s] ");
  now += term::kCaptureFlushMs - 1;
  ASSERT_TRUE(w.Tick());
  EXPECT_EQ(ReadFile(path), row.existing ? row.existing : "");
  EXPECT_EQ(w.MsUntilDue(), 1);
  now += 1;
  ASSERT_TRUE(w.Tick());
  EXPECT_EQ(ReadFile(path), row.grown);
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(ReadFile(path), row.grown + kTrailer);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, term::CaptureNote::Written);
  EXPECT_EQ(notes[0].bytes, static_cast<std::int64_t>(row.grown.size() + kTrailer.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureModes,
    ::testing::Values(
        ModeRow{"New", nullptr, false, false, false, {"one\r\n", "two"}, "one\r\ntwo"},
        ModeRow{"Append", "old\r\n", true, false, false, {"new\r\n"}, "old\r\nnew\r\n"},
        ModeRow{"Overwrite", "old and longer\r\n", false, true, false, {"new\r\n"}, "new\r\n"},
        ModeRow{"Stamped",
                nullptr,
                false,
                false,
                true,
                {"one\r\ntw", "o\rthree"},
                "[s] one\r\n[s] two\r[s] three"}),
    [](const auto& info) { return std::string(info.param.name); });

class CaptureZeroStreams : public CaptureWriterTest,
                           public ::testing::WithParamInterface<ZeroStream> {};

// Zero bytes wherever the reads fall, every byte value, a character split beside a zero:
// the capture holds exactly what came, then the trailer.
TEST_P(CaptureZeroStreams, HoldEveryByteThenTheTrailer) {
  term::CaptureWriter& w = Make();
  ASSERT_TRUE(w.Open(false, false));
  for (const std::string& read : GetParam().reads) {
    w.Add(read, "");
    now += 400;
    ASSERT_TRUE(w.Tick());
  }
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(ReadFile(path), GetParam().Bytes() + kTrailer);
}

INSTANTIATE_TEST_SUITE_P(Streams, CaptureZeroStreams, ::testing::ValuesIn(ZeroStreams()),
                         [](const auto& info) { return std::string(info.param.name); });

// A fast line fills the buffer long before the period: it is written then, not held.
TEST_F(CaptureWriterTest, AFullBufferIsWrittenAtOnce) {
  term::CaptureWriter& w = Make();
  ASSERT_TRUE(w.Open(false, false));
  const std::string block(term::kCaptureBufferBytes - 1, 'x');
  w.Add(block, "");
  ASSERT_TRUE(w.Tick());
  EXPECT_EQ(ReadFile(path), "");
  w.Add("y", "");
  ASSERT_TRUE(w.Tick());
  EXPECT_EQ(ReadFile(path), block + "y");
}

// A user's mark goes in on a line of its own, in a stamped capture only.
TEST_F(CaptureWriterTest, AMarkStandsOnALineOfItsOwn) {
  term::CaptureWriter& w = Make(true);
  ASSERT_TRUE(w.Open(false, false));
  w.Add("half", "[s] ");
  w.Mark("-- mark --\r\n");
  w.Add("next\r\n", "[t] ");
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(ReadFile(path), "[s] half\r\n-- mark --\r\n[t] next\r\n" + kTrailer);
}

TEST_F(CaptureWriterTest, AFileThereIsRefusedUnlessAddingOrReplacingIsAsked) {
  WriteFile(path, "old");
  EXPECT_FALSE(Make().Open(false, false));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, term::CaptureNote::Exists);
  EXPECT_EQ(ReadFile(path), "old");
}

// No flag can make a folder a capture: it is told as a folder whatever was asked.
TEST_F(CaptureWriterTest, AFolderIsToldAsOneWhateverIsAsked) {
  path = folder;
  for (const auto& [append, overwrite] : {std::pair{false, false}, {true, false}, {false, true}}) {
    notes.clear();
    EXPECT_FALSE(Make().Open(append, overwrite));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].note, term::CaptureNote::Folder) << append << overwrite;
  }
}

TEST_F(CaptureWriterTest, AFileThatCannotBeMadeIsToldWithItsReason) {
  path = (fs::path(folder) / "missing" / "capture.txt").string();
  EXPECT_FALSE(Make().Open(false, false));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, term::CaptureNote::NotCreated);
  EXPECT_NE(notes[0].error, 0);  // the system's reason (ENOENT here, ENOTDIR on Windows)
}

// Nothing received: a file made for the capture goes again, one that was there stays as it
// was; a port that never opened takes its new file with it too.
TEST_F(CaptureWriterTest, NothingReceivedLeavesNoFileOfItsOwn) {
  ASSERT_TRUE(Make().Open(false, false));
  ASSERT_TRUE(writer->Finish());
  EXPECT_TRUE(Told(term::CaptureNote::NothingReceived));
  EXPECT_FALSE(fs::exists(path));

  WriteFile(path, "old");
  ASSERT_TRUE(Make().Open(false, true));
  ASSERT_TRUE(writer->Finish());
  EXPECT_EQ(ReadFile(path), "old");

  fs::remove(path);
  ASSERT_TRUE(Make().Open(false, false));
  writer->Abandon();
  EXPECT_FALSE(fs::exists(path));
}

enum class Vanish { Removed, RenamedAway, FolderRemoved };
struct VanishRow {
  const char* name;
  Vanish how;
};
void PrintTo(const VanishRow& r, std::ostream* os) {
  *os << r.name;
}

class CaptureVanishes : public CaptureWriterTest,
                        public ::testing::WithParamInterface<VanishRow> {};

// A capture taken away is looked for once a period: it is told, and what comes next goes to a
// new file at the same path, or, where none can be made, the capture ends with the reason.
TEST_P(CaptureVanishes, IsToldAndGoesOnAtItsPathWhereItCan) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps a file that is open at its path: it cannot be taken away";
#endif
  const Vanish how = GetParam().how;
  term::CaptureWriter& w = Make();
  ASSERT_TRUE(w.Open(false, false));
  w.Add("one\r\n", "");
  ASSERT_TRUE(w.Tick(true));
  if (how == Vanish::RenamedAway)
    fs::rename(path, path + ".old");
  else
    fs::remove(path);
  if (how == Vanish::FolderRemoved) fs::remove(folder);
  now += term::kCaptureFlushMs - 1;
  ASSERT_TRUE(w.Tick());
  EXPECT_TRUE(notes.empty());
  now += 1;
  if (how == Vanish::FolderRemoved) {
    EXPECT_FALSE(w.Tick());
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].note, term::CaptureNote::WriteFailed);
    EXPECT_EQ(notes[1].error, ENOENT);
    EXPECT_FALSE(w.Finish());
    return;
  }
  ASSERT_TRUE(w.Tick());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].note, term::CaptureNote::Gone);
  w.Add("two\r\n", "");
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(ReadFile(path), "two\r\n" + kTrailer);
  if (how == Vanish::RenamedAway) {
    EXPECT_EQ(ReadFile(path + ".old"), "one\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, CaptureVanishes,
                         ::testing::Values(VanishRow{"Removed", Vanish::Removed},
                                           VanishRow{"RenamedAway", Vanish::RenamedAway},
                                           VanishRow{"FolderRemoved", Vanish::FolderRemoved}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
