// The station's record as a unit, on every system (the station's runs are tested on
// pseudo-terminals, which only POSIX has): what an earlier run left is kept byte for byte, its
// last line ended when it was torn, and a file cut back to a size is written on from there.
#include <gtest/gtest.h>

#include <string>

#include "cli/flash/record.h"
#include "support.h"
#include "system/file_io.h"

namespace {

struct EarlierRow {
  const char* name;
  const char* before;
  const char* after;  // once two boards' lines were added
};
void PrintTo(const EarlierRow& r, std::ostream* os) {
  *os << r.name;
}

class RecordEarlier : public ::testing::TestWithParam<EarlierRow> {};

TEST_P(RecordEarlier, EndsATornLineAndKeepsEveryByte) {
  TempFile file(".jsonl");
  WriteFile(file.path(), GetParam().before);
  {
    cli::StationRecord record(file.path());
    ASSERT_EQ(record.Open(), 0);
    EXPECT_TRUE(record.Add("{\"n\":1}", "COM1"));
    EXPECT_TRUE(record.Add("{\"n\":2}", "COM2"));
    EXPECT_TRUE(record.Follow());
    EXPECT_FALSE(record.failed());
  }
  EXPECT_EQ(ReadFile(file.path()), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordEarlier,
    ::testing::Values(EarlierRow{"Empty", "", "{\"n\":1}\n{\"n\":2}\n"},
                      EarlierRow{"Whole", "{}\n", "{}\n{\"n\":1}\n{\"n\":2}\n"},
                      EarlierRow{"WholeCrLf", "{}\r\n", "{}\r\n{\"n\":1}\n{\"n\":2}\n"},
                      EarlierRow{"Torn", "{}\n{\"n\":", "{}\n{\"n\":\n{\"n\":1}\n{\"n\":2}\n"}),
    RowName());

// A write taken back: the file is cut to the size it had, and the next write goes there, not
// where the cut-off part ended.
TEST(RecordFile, ACutFileIsWrittenOnFromItsNewEnd) {
  TempFile file(".jsonl");
  WriteFile(file.path(), "abc\ndef");
  {
    sys::File f;
    ASSERT_EQ(f.OpenWrite(file.path(), sys::WriteMode::Append), 0);
    char last = 0;
    bool got = false;
    ASSERT_EQ(f.ReadLastByte(last, got), 0);
    EXPECT_TRUE(got);
    EXPECT_EQ(last, 'f');
    ASSERT_EQ(f.TruncateTo(4), 0);
    ASSERT_EQ(f.WriteAll("xy\n", 3), 0);
    ASSERT_EQ(f.ReadLastByte(last, got), 0);
    EXPECT_EQ(last, '\n');
    ASSERT_EQ(f.TruncateTo(0), 0);
    ASSERT_EQ(f.ReadLastByte(last, got), 0);
    EXPECT_FALSE(got);
    ASSERT_EQ(f.WriteAll("z\n", 2), 0);
  }
  EXPECT_EQ(ReadFile(file.path()), "z\n");
}

}  // namespace
