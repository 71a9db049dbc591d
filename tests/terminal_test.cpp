// The terminal: receive, send and save, on the test double.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>

#include "planted_link.h"
#endif

#include "dialog_fixture.h"
#include "support.h"
#include "terminal/terminal.h"

namespace {

class TerminalTest : public DialogTest {
 protected:
  // Ten milliseconds is one receive poll: the tests count one probe, and one batch of reads, for
  // each Tick on an open port.
  void Tick() { host->Advance(10); }
};

// --- Receive -------------------------------------------------------------------------

// Every byte value but zero, in a cycle that shows a byte out of place.
char NonZeroByte(std::size_t i) {
  // The cycle is 255 bytes long, and 1024 leaves a remainder of 4 when divided by it, so a read
  // lost, doubled or swapped shifts the values and shows. Without zeros the expected text equals
  // the input.
  return static_cast<char>(1 + (i * 7) % 255);
}

// One run of the receive poll: what the fake port hands out, how many ticks pass, and what must
// come of it. readCounts needs exactly one entry for each tick, as the vectors are compared whole.
struct ReceiveRow {
  const char* name;
  std::vector<std::string> arrivals;
  int ticks;
  std::string received;
  std::vector<std::size_t> readCounts;  // what each tick's read returned
};
// gtest finds this through the argument's namespace, so it must stay in the same one as the row;
// without it a failure would dump the row's raw bytes.
void PrintTo(const ReceiveRow& r, std::ostream* os) {
  *os << r.name;
}

class ReceiveRows : public TerminalTest, public ::testing::WithParamInterface<ReceiveRow> {};

// Zero bytes are taken out of each chunk and the bytes around them join up: "AB\0CD" then "EF"
// gives "ABCDEF". The text is checked after each tick as well as at the end, so a chunk that is
// added late or rewritten shows where it happened.
TEST_P(ReceiveRows, ChunksJoinTheTextUpToTheirFirstZeroByte) {
  const ReceiveRow& row = GetParam();
  Start({3});
  OpenPort();
  fake.arrivals.assign(row.arrivals.begin(), row.arrivals.end());
  std::vector<std::size_t> counts;
  for (int i = 0; i < row.ticks; ++i) {
    Tick();
    // m_strResponse holds all that one tick read, zeros included, and is empty after a quiet tick.
    // So "AB\0CD" counts 5 though it adds 4 characters, and 2500 waiting bytes count 2500 although
    // they take several reads.
    counts.push_back(dlg->m_strResponse.size());
    // Each tick only adds to the text, and the box shows it at once.
    EXPECT_EQ(row.received.compare(0, dlg->m_strReceived.size(), dlg->m_strReceived), 0) << i;
    EXPECT_EQ(host->GetText(IDC_RECEIVED), dlg->m_strReceived) << i;
  }
  EXPECT_EQ(dlg->m_strReceived, row.received);
  EXPECT_EQ(host->GetText(IDC_RECEIVED), row.received);
  EXPECT_EQ(counts, row.readCounts);
  // The size asked for stays 1024 however much waits: 2500 bytes come as 1024, 1024 and 452, and
  // the short third read ends the tick. With 70000 waiting, 64 full reads make 65536 and the next
  // tick takes the other 4464.
  for (const auto& c : fake.calls) {
    if (c.op == "SerialRead") {
      EXPECT_EQ(c.a, 1024);
    }
  }
}

// Strings with a zero inside need their length given, or they would end at that zero: the 27 bytes
// of ZerosAmongLines hold three zeros, so 24 remain. The expected text there is split after \xff
// because the e of "end" would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveRows,
    ::testing::Values(ReceiveRow{"PlainChunksInOrder", {"AB", "CD"}, 2, "ABCD", {2, 2}},
                      ReceiveRow{
                          "ZeroInTheMiddle", {std::string("AB\0CD", 5), "EF"}, 2, "ABCDEF", {5, 2}},
                      ReceiveRow{"ZeroFirst", {std::string("\0XY", 3)}, 1, "XY", {3}},
                      // Only the zero bytes go: what follows them in the read stays.
                      ReceiveRow{"ZerosAmongLines",
                                 {std::string("ABC\0DEF\r\nline two\r\n\0\xff\0end\r\n", 27)},
                                 1,
                                 "ABCDEF\r\nline two\r\n\xff"
                                 "end\r\n",
                                 {27}},
                      // A tick reads again while a read comes back full, up to 64 KiB:
                      // what waits is taken at once, in order, and more on the next tick.
                      ReceiveRow{"MoreThan1024Waiting",
                                 {ImageBytes(2500, NonZeroByte)},
                                 2,
                                 ImageBytes(2500, NonZeroByte),
                                 {2500, 0}},
                      ReceiveRow{"MoreThan64KiBWaiting",
                                 {ImageBytes(70000, NonZeroByte)},
                                 3,
                                 ImageBytes(70000, NonZeroByte),
                                 {65536, 4464, 0}},
                      // A read that is not full ends the tick: what came after it waits.
                      ReceiveRow{"AShortReadEndsTheTick",
                                 {ImageBytes(1500, NonZeroByte), "next"},
                                 2,
                                 ImageBytes(1500, NonZeroByte) + "next",
                                 {1500, 4}},
                      ReceiveRow{"LineEndingsAsSent", {"a\r\nb\nc\rd"}, 1, "a\r\nb\nc\rd", {8}},
                      // A character split between two reads: both bytes are kept.
                      ReceiveRow{"SplitCharacter", {"\xB4", "\xAE"}, 2, "\xB4\xAE", {1, 1}}),
    RowName());

TEST_F(TerminalTest, AChunkOfZerosStillScrollsTheBox) {
  Start({3});
  OpenPort();
  fake.arrivals = {"1\r\n2\r\n3\r\n"};
  Tick();
  host->Ctl(IDC_RECEIVED).firstVisibleLine = 0;  // the user scrolled back
  // These two bytes are read but add nothing to the text, so the scroll has to follow from bytes
  // having arrived and not from the text having grown.
  fake.arrivals = {std::string("\0\0", 2)};
  Tick();
  EXPECT_EQ(dlg->m_strReceived, "1\r\n2\r\n3\r\n");
  // Lines count from 0: three line ends put the empty last line at 3.
  EXPECT_EQ(host->Ctl(IDC_RECEIVED).firstVisibleLine, 3);
  // A quiet tick leaves the box alone.
  host->Ctl(IDC_RECEIVED).firstVisibleLine = 1;
  Tick();
  EXPECT_EQ(host->Ctl(IDC_RECEIVED).firstVisibleLine, 1);
}

TEST_F(TerminalTest, OtherTimersClosedAndLostPortsReadNothing) {
  Start({3});
  fake.arrivals = {"data"};
  trace.clear();
  Tick();  // closed: neither probe nor read
  EXPECT_EQ(fake.CountOf("SerialProbe") + fake.CountOf("SerialRead"), 0);

  OpenPort();
  fake.arrivals = {"data"};
  dlg->Dispatch({fw::kWmTimer, 0, 0, 7});  // another timer: default processing only
  EXPECT_TRUE(fake.calls.empty());

  // The probe comes before the read and its failure ends the poll, so the waiting "data" is never
  // fetched.
  fake.probeResult = serial::kErrLost;
  Tick();
  EXPECT_EQ(fake.CountOf("SerialProbe"), 1);
  EXPECT_EQ(fake.CountOf("SerialRead"), 0);
  EXPECT_EQ(dlg->m_strReceived, "");
}

// The receive box just stops when the device goes: the prompt log says so, once per loss.
TEST_F(TerminalTest, ALostPortIsSaidInThePromptLogOncePerLoss) {
  const std::string notice = std::string(kPortLostNotice) + "\r\n";
  Start({3});
  OpenPort();
  Tick();
  fake.probeResult = serial::kErrLost;
  // The poll keeps failing every 10 ms while the device is away; a notice for each failure would
  // flood the log, so five failures must leave one line.
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(dlg->m_strPrompt, notice);
  EXPECT_EQ(host->GetText(IDC_PROMPT), notice);
  EXPECT_TRUE(host->modals.empty());  // the log, not a box: the user is not stopped

  host->Click(IDC_OPEN_PORT);  // closed, and the device back
  fake.probeResult = 0;
  Tick();
  OpenPort();
  // Closing, reopening and polling well add no line of their own, but they arm the notice again:
  // the second loss below makes it two.
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(dlg->m_strPrompt, notice);
  fake.probeResult = serial::kErrLost;
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(dlg->m_strPrompt, notice + notice);
}

TEST_F(TerminalTest, ClearWhileDataStreamsIn) {
  Start({3});
  OpenPort();
  // Each arrival is a short read and so fills a tick of its own: "old " comes before the clear and
  // "new" after it. Clearing must empty the member as well as the box, or the next tick would
  // bring back "old new".
  fake.arrivals = {"old ", "new"};
  Tick();
  host->Click(IDC_CLEAR_RECEIVED);
  EXPECT_EQ(dlg->m_strReceived, "");
  EXPECT_EQ(host->GetText(IDC_RECEIVED), "");
  Tick();
  EXPECT_EQ(dlg->m_strReceived, "new");
  EXPECT_EQ(host->GetText(IDC_RECEIVED), "new");
}

// --- Send ----------------------------------------------------------------------------

struct SendTextRow {
  const char* name;
  std::string box;
};
void PrintTo(const SendTextRow& r, std::ostream* os) {
  *os << r.name;
}

class SendTextRows : public TerminalTest, public ::testing::WithParamInterface<SendTextRow> {};

// The expected list has exactly one element, so text split over two writes fails, and so does an
// empty box that writes nothing: it must still make one write of no bytes.
TEST_P(SendTextRows, TheBoxIsSentAsItStandsInOneWrite) {
  Start({3});
  OpenPort();
  host->Type(IDC_SEND_TEXT_BOX, GetParam().box);
  host->Click(IDC_SEND_TEXT);
  EXPECT_EQ(fake.Writes(), std::vector<std::string>{GetParam().box});
  EXPECT_EQ(dlg->m_strScratch, GetParam().box);
  EXPECT_EQ(host->GetText(IDC_SEND_TEXT_BOX), GetParam().box);  // the box keeps its text
  EXPECT_EQ(dlg->m_strPrompt, "");
}

// TwoLines would show a changed line end, and PercentAndBackslash would show the text being used
// as a format string or having its escapes interpreted.
INSTANTIATE_TEST_SUITE_P(Table, SendTextRows,
                         ::testing::Values(SendTextRow{"Empty", ""},
                                           SendTextRow{"TwoLines", "AB\r\nCD"},
                                           SendTextRow{"Chinese", "串口"},  // 4 bytes
                                           SendTextRow{"PercentAndBackslash", "100%s \\n %d"}),
                         RowName());

// Both buttons are tried in both states, closed and then open but lost, which makes the four
// messages. The lost result is set after OpenPort so that the port counts as open when the click
// probes it.
TEST_F(TerminalTest, SendChecksThePortFirst) {
  Start({3});
  host->Click(IDC_SEND_TEXT);
  host->Click(IDC_SEND_FILE);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"请先打开串口", "请先打开串口"}));
  OpenPort();
  fake.probeResult = serial::kErrLost;
  host->Click(IDC_SEND_TEXT);
  host->Click(IDC_SEND_FILE);
  EXPECT_EQ(MessageTexts().back(), "串口丢失,请关闭后重新打开");
  EXPECT_EQ(MessageTexts().size(), 4u);  // and no file dialog
  for (const auto& m : host->modals) EXPECT_EQ(m.caption, "错误");
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
}

TEST_F(TerminalTest, ClearSendTextWorksAtAnyTime) {
  Start({3});
  host->Type(IDC_SEND_TEXT_BOX, "abc");
  // The scratch text is filled by hand because no send has run here to fill it; the click must
  // empty both it and the box, with no port open.
  dlg->m_strScratch = "abc";
  host->Click(IDC_CLEAR_SEND_TEXT);
  EXPECT_EQ(host->GetText(IDC_SEND_TEXT_BOX), "");
  EXPECT_EQ(dlg->m_strScratch, "");
}

TEST_F(TerminalTest, SendFileWritesTheWholeFileOnce) {
  Start({3});
  OpenPort();
  // The length 19 takes in the literal's own terminator, so the file has one zero in the middle
  // and one at its end. Unlike received text, a sent file keeps its zeros, and an empty file still
  // makes one empty write.
  for (const std::string& content : {std::string("line 1\r\nline 2\0end", 19), std::string()}) {
    const TempFile file(".txt");
    WriteFile(file.path(), content);
    fake.calls.clear();
    // The answer must be queued before the click, because the dialog opens and is answered within
    // it.
    host->answers.push_back({ChoiceOf(file.path())});
    host->Click(IDC_SEND_FILE);
    EXPECT_EQ(fake.Writes(), std::vector<std::string>{content});
  }
  const fw::FileDialogSettings& settings = host->modals.at(0).settings;
  EXPECT_EQ(settings.title, "串口发送文件选择");
  EXPECT_EQ(settings.filters.size(), 2u);
  EXPECT_EQ(settings.filters[1].first, "ALL Files(*.*)");
  EXPECT_EQ(settings.defaultExt, "txt");
  // A name that does not exist passes the dialog, so the failure comes from opening the file and
  // is told in the file-error box, as the FileErrors rows check.
  EXPECT_FALSE(settings.fileMustExist);
  EXPECT_FALSE(settings.pathMustExist);
}

// --- Save ----------------------------------------------------------------------------

TEST(CaptureTrailer, HasItsLayout) {
  std::tm t{};
  // Single digits show that each part of the time is padded to two places.
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  const std::string trailer = term::CaptureTrailer(t);
  // The parts add up: 2 + 15 + 25 + 8 + 26 + 2 = 78. The check is an ASSERT because substr throws
  // when its start lies past the end of a shorter string.
  ASSERT_EQ(trailer.size(), 78u);
  EXPECT_EQ(trailer.substr(0, 2), "\r\n");
  EXPECT_EQ(trailer.substr(2, 15), std::string(15, '*'));
  EXPECT_EQ(trailer.substr(17, 25), "Receive Message At Time :");
  EXPECT_EQ(trailer.substr(42, 8), "09_05_07");
  EXPECT_EQ(trailer.substr(50, 26), std::string(26, '*'));
  EXPECT_EQ(trailer.substr(76, 2), "\r\n");
}

// Saving through the dialog stamps the current time, so those tests can check only the shape of
// the trailer; the exact text is checked above with a fixed time.
const std::regex kTrailer(
    "\r\n\\*{15}Receive Message At Time :[0-2][0-9]_[0-5][0-9]_[0-5][0-9]\\*{26}\r\n");

// The check for text comes before the dialog and needs no open port: the error box is the first
// thing shown.
TEST_F(TerminalTest, NothingReceivedMeansNoDialog) {
  Start({3});
  host->Click(IDC_SAVE_RECEIVED);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"没有数据需要保存"});
  EXPECT_EQ(host->modals[0].caption, "错误");
}

TEST_F(TerminalTest, SavesTheReceivedBytesThenTheTrailerAndReplacesTheFile) {
  Start({3});
  OpenPort();
  const TempFile capture(".txt");
  const std::string& path = capture.path();
  // These 37 bytes would show if the save appended: the file would then have 37 + 95 bytes instead
  // of the 95 that 17 bytes of text and the trailer make.
  WriteFile(path, "an older, longer capture that must go");
  // One text ends its last line and the other does not; the trailer brings its own leading line
  // end in both cases, so the sizes differ from the text by 78 each time.
  for (const std::string text : {"no final line end", "ends with CR LF\r\n"}) {
    // Without this the second text would join the first in the received text.
    host->Click(IDC_CLEAR_RECEIVED);
    fake.arrivals = {text};
    Tick();
    for (int pass = 0; pass < 2; ++pass) {  // saving twice gives the same file
      host->answers.push_back({ChoiceOf(path)});
      host->Click(IDC_SAVE_RECEIVED);
      const std::string file = ReadFile(path);
      ASSERT_EQ(file.size(), text.size() + 78);
      EXPECT_EQ(file.substr(0, text.size()), text);
      // regex_match must cover the whole rest of the file, so a second trailer or stray bytes
      // after the first would fail.
      EXPECT_TRUE(std::regex_match(file.substr(text.size()), kTrailer));
      EXPECT_EQ(dlg->m_strReceived, text);  // the trailer never joins the text
    }
  }
  const fw::FileDialogSettings& settings = host->modals.at(0).settings;
  EXPECT_EQ(settings.kind, fw::FileDialogKind::Save);
  EXPECT_EQ(settings.title, "串口接收信息保存");
  EXPECT_TRUE(settings.overwritePrompt);
}

TEST_F(TerminalTest, TextArrivingWhileTheDialogIsOpenIsSavedToo) {
  Start({3});
  OpenPort();
  fake.arrivals = {"first "};
  Tick();
  fake.arrivals = {"second"};
  const TempFile file(".txt");
  // The dialog stays open for 20 ms, two polls' time, so "second" arrives before the choice is
  // made. The save must therefore take the text after the dialog closes, not when the button is
  // clicked.
  host->answers.push_back({ChoiceOf(file.path()), 20});  // the receive poll runs meanwhile
  host->Click(IDC_SAVE_RECEIVED);
  EXPECT_EQ(ReadFile(file.path()).substr(0, 12), "first second");
}

// --- File errors ---------------------------------------------------------------------

struct FileErrorRow {
  const char* name;
  int button;
  std::string folder;
  std::string path;  // the name in `folder`; empty: a file of the test's own that another
                     // program holds
  std::string cause;
};
void PrintTo(const FileErrorRow& r, std::ostream* os) {
  *os << r.name;
}

class FileErrors : public TerminalTest, public ::testing::WithParamInterface<FileErrorRow> {};

// Expects two modals in order, the file dialog and then the error box, which must name both the
// path and the cause. Nothing is sent, the received text stays, and a held file keeps its content,
// so a save may not empty the file before it has gained access to it.
TEST_P(FileErrors, ShowTheFileErrorBoxAndChangeNothing) {
  const FileErrorRow& row = GetParam();
  Start({3});
  OpenPort();
  fake.arrivals = {"keep me"};
  Tick();
  const TempFile held(".txt");
  const std::string path = row.path.empty() ? held.path() : JoinPath(row.folder, row.path);
  if (row.path.empty()) WriteFile(path, "another program's file");
  // Made after WriteFile, since the hold opens an existing file and would itself block that write
  // where the system enforces it. With an empty path it holds nothing, so the other rows run
  // without a lock.
  HeldFile other(row.path.empty() ? path : std::string());
  if (row.path.empty()) {
    // Without the hold the save would succeed and the row would test nothing, so the test stops
    // here.
    ASSERT_TRUE(other.held());
  }
  host->answers.push_back({ChoiceOf(path)});
  host->Click(row.button);
  // The hold has to end before ReadFile below: on Windows it shuts out readers too, and the file
  // would come back empty.
  other.Release();

  ASSERT_EQ(host->modals.size(), 2u);
  EXPECT_EQ(host->modals[1].kind, fw::headless::ModalKind::FileError);
  EXPECT_NE(host->modals[1].text.find(path), std::string::npos);
  EXPECT_NE(host->modals[1].text.find(row.cause), std::string::npos) << host->modals[1].text;
  EXPECT_EQ(host->modals[1].caption, "tarvo");
  EXPECT_EQ(fake.CountOf("SerialWrite"), 0);
  EXPECT_EQ(dlg->m_strReceived, "keep me");
  if (row.path.empty()) {
    EXPECT_EQ(ReadFile(path), "another program's file");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileErrors,
                         ::testing::Values(FileErrorRow{"SendAFileThatDoesNotExist", IDC_SEND_FILE,
                                                        "/tmp", "no-such-file.txt", "找不到该文件"},
                                           FileErrorRow{"SaveToAFolderThatDoesNotExist",
                                                        IDC_SAVE_RECEIVED, "/no/such/folder",
                                                        "capture.txt", MissingFolderCause()},
                                           FileErrorRow{"SaveOverAFileAnotherProgramHolds",
                                                        IDC_SAVE_RECEIVED, "", "", "共享冲突"}),
                         RowName());

#ifndef _WIN32
// The save opens its file as every output does: a link another user planted in a shared
// folder is not followed, a FIFO nobody reads is refused at once; the box says which.
struct SaveRefusalRow {
  const char* name;
  bool link;  // a link of another user's; else a FIFO without a reader
  std::string cause;
};
void PrintTo(const SaveRefusalRow& r, std::ostream* os) {
  *os << r.name;
}

class SaveRefusals : public TerminalTest, public ::testing::WithParamInterface<SaveRefusalRow> {};

TEST_P(SaveRefusals, ShowTheFileErrorBoxAndLeaveTheTargetAsItWas) {
  const SaveRefusalRow& row = GetParam();
  const passwd* other = getpwnam(kOtherUser);
  if (row.link && geteuid() != 0)
    GTEST_SKIP() << "a link of another user's can only be made as root here";
  if (row.link && !other) GTEST_SKIP() << "no user " << kOtherUser << " to plant the link";
  const std::string folder = TestTempPath("");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string target = folder + "/roots-file";
  const std::string path = folder + "/shared/capture.txt";
  std::filesystem::create_directory(folder + "/shared");
  WriteFile(target, "root's own\n");
  if (row.link) {
    // Writable by the other user's group, not sticky: the kernel lets such a link be followed.
    ASSERT_EQ(chown((folder + "/shared").c_str(), 0, other->pw_gid), 0);
    ASSERT_EQ(chmod((folder + "/shared").c_str(), 0770), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
    ASSERT_TRUE(PlantLinkAs(*other, target, path));
  } else {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  Start({3});
  OpenPort();
  fake.arrivals = {"keep me"};
  Tick();
  host->answers.push_back({ChoiceOf(path)});
  host->Click(IDC_SAVE_RECEIVED);

  ASSERT_EQ(host->modals.size(), 2u);
  EXPECT_EQ(host->modals[1].kind, fw::headless::ModalKind::FileError);
  const std::string& text = host->modals[1].text;
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find(row.cause), std::string::npos) << text;
  if (row.link) {
    EXPECT_NE(text.find("符号链接“" + path + "”属于用户“" + kOtherUser + "”"), std::string::npos)
        << text;
  }
  EXPECT_EQ(ReadFile(target), "root's own\n");
  EXPECT_EQ(dlg->m_strReceived, "keep me");
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Table, SaveRefusals,
                         ::testing::Values(SaveRefusalRow{"ALinkOfAnotherUsers", true, "不予跟随"},
                                           SaveRefusalRow{"AFifoNobodyReads", false,
                                                          "没有程序读取的管道"}),
                         RowName());
#endif

}  // namespace

namespace {

// The time stamp is taken once the text is in the file, not before the file is created.
TEST(CaptureFile, TheTrailerIsMadeAfterTheTextIsWritten) {
  TempFile file{".txt"};
  // The file is held while it is written (other programs may not read it), so its size is
  // what the check can see.
  std::uintmax_t sizeWhenTrailerMade = 0;
  // The callback looks at the file between the two writes: size 5 means "hello" has already
  // reached the file and is not waiting in a buffer. The variable starts at 0, so a callback that
  // never runs fails the check as well.
  const term::SaveError r = term::SaveCapture(file.path(), "hello", [&] {
    sizeWhenTrailerMade = std::filesystem::file_size(file.path());
    return std::string("|T");
  });
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(sizeWhenTrailerMade, 5u);
  EXPECT_EQ(ReadFile(file.path()), "hello|T");
}

}  // namespace
