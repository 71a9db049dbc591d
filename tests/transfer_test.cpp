// The transfer unit: its frames and names, its retries and start bytes on a scripted line in
// virtual time, and whole runs between two ends of ours on pseudo-terminals, clean and
// through a line that damages them.
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "line_rig.h"
#include "serial/fake_serial.h"
#include "support.h"
#include "system/path.h"
#include "transfer/received_files.h"
#include "transfer_rig.h"

namespace {

using xfer::Protocol;
using xfer::Status;

// Frame lengths follow from the layout: 3 header bytes, the data, then 2 CRC bytes or 1 checksum
// byte. So 128 data bytes with a CRC make 133, and 1024 with a checksum make 1028.
TEST(TransferFrames, CrcChecksumAndBlockZeroAreThoseOfTheProtocols) {
  EXPECT_EQ(xfer::Crc16("123456789"), 0x31C3);  // CRC-16/XMODEM's check value
  // The checksum is the sum modulo 256: 0xFF + 0x02 = 0x101, which leaves 0x01.
  EXPECT_EQ(xfer::Checksum(std::string("\xFF\x02", 2)), 0x01);
  const std::string frame = xfer::BlockFrame(0xFE, std::string(128, 'a'), true);
  ASSERT_EQ(frame.size(), 133u);
  // The third byte is the block number's complement, 0xFF - 0xFE = 0x01, by which a receiver can
  // tell a damaged number. The first byte tells the length: 0x01 for 128 bytes of data, 0x02 for
  // 1024.
  EXPECT_EQ(frame.substr(0, 3), std::string("\x01\xFE\x01", 3));
  EXPECT_EQ(xfer::BlockFrame(1, std::string(1024, 'a'), false).size(), 1028u);
  EXPECT_EQ(xfer::BlockFrame(1, std::string(1024, 'a'), false)[0], '\x02');

  // The time is an octal literal because block 0 carries it in octal digits; the text below
  // therefore shows the same digits as the source.
  const xfer::OutgoingFile f{"a.bin", std::string(1234, 'x'), 01234567};
  // The literal is split after \0 because "\01234" would be read as the octal escape \012 followed
  // by "34". The explicit length keeps the zero byte: 5 for the name, 1, then 12 for "1234
  // 1234567", 18 in all.
  EXPECT_EQ(xfer::EncodeBlockZero(&f), std::string("a.bin\0"
                                                   "1234 1234567",
                                                   18));
  xfer::BlockZero z;
  // The zeros added here stand for the fill of a whole block; decoding has to stop at the end of
  // the fields and not trip over them.
  ASSERT_TRUE(xfer::DecodeBlockZero(xfer::EncodeBlockZero(&f) + std::string(100, '\0'), z));
  EXPECT_EQ(z.name, "a.bin");
  EXPECT_EQ(z.size, 1234);
  EXPECT_EQ(z.mtime, 01234567);
  // Other senders add the mode and a serial number; a sender may give no size at all.
  ASSERT_TRUE(xfer::DecodeBlockZero(std::string("b\0"
                                                "7 14 100644 0\0",
                                                16),
                                    z));
  EXPECT_EQ(z.size, 7);
  // Octal again: the text "14" is 12 seconds, not 14.
  EXPECT_EQ(z.mtime, 014);
  ASSERT_TRUE(xfer::DecodeBlockZero(std::string("c\0\0", 3), z));
  // -1 keeps "no size given" apart from an announced size of 0, which is a real empty file.
  EXPECT_EQ(z.size, -1);
  ASSERT_TRUE(xfer::DecodeBlockZero(std::string(128, '\0'), z));
  EXPECT_TRUE(z.name.empty());  // the batch's end
  // With no zero byte in the block the name has no end, so decoding fails instead of taking all
  // 128 bytes as a name.
  EXPECT_FALSE(xfer::DecodeBlockZero(std::string(128, 'n'), z));
}

struct NameRow {
  const char* name;
  std::string received;
  xfer::NameVerdict verdict;
  // Left empty in the refused rows, where the test does not compare it.
  std::string saved;
};

class ReceivedNames : public ::testing::TestWithParam<NameRow> {};

// Checks the verdict first, then what goes with it: a name unless refused, and a reason unless the
// name was kept as it came. A reduced name needs both, since the user has to be told why the file
// is called something else.
TEST_P(ReceivedNames, AreNamesNeverPaths) {
  const xfer::SafeName s = xfer::MakeSafeName(GetParam().received);
  EXPECT_EQ(s.verdict, GetParam().verdict) << s.why;
  if (s.verdict != xfer::NameVerdict::Refused) {
    EXPECT_EQ(s.name, GetParam().saved);
  }
  if (s.verdict != xfer::NameVerdict::Kept) {
    EXPECT_FALSE(s.why.empty());
  }
}

// The two long rows sit on either side of the length limit: 255 bytes are kept, 300 refused. Names
// are compared byte for byte, so the UTF-8 and GB18030 rows also show that nothing is converted on
// the way.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReceivedNames,
    ::testing::Values(NameRow{"Plain", "a.bin", xfer::NameVerdict::Kept, "a.bin"},
                      NameRow{"ParentFolder", "../x", xfer::NameVerdict::Reduced, "x"},
                      NameRow{"Absolute", "/etc/x", xfer::NameVerdict::Reduced, "x"},
                      NameRow{"Drive", "C:\\x", xfer::NameVerdict::Reduced, "x"},
                      NameRow{"DriveRelative", "C:x", xfer::NameVerdict::Reduced, "x"},
                      NameRow{"Backslash", "a\\b", xfer::NameVerdict::Reduced, "b"},
                      NameRow{"DotDot", "..", xfer::NameVerdict::Refused, ""},
                      NameRow{"FolderOnly", "logs/", xfer::NameVerdict::Refused, ""},
                      NameRow{"Empty", "", xfer::NameVerdict::Refused, ""},
                      NameRow{"ControlByte", "a\nb", xfer::NameVerdict::Refused, ""},
                      NameRow{"TooLong", std::string(300, 'n'), xfer::NameVerdict::Refused, ""},
                      NameRow{"Longest", std::string(255, 'n'), xfer::NameVerdict::Kept,
                              std::string(255, 'n')},
                      NameRow{"Utf8", "\xE6\x97\xA5\xE5\xBF\x97.txt", xfer::NameVerdict::Kept,
                              "\xE6\x97\xA5\xE5\xBF\x97.txt"},
                      // GB18030 whose second byte is 0x5C: a character, not a separator.
                      NameRow{"Gb18030TrailBackslash", "\x81\x5C\xC8\xD5.log",
                              xfer::NameVerdict::Kept, "\x81\x5C\xC8\xD5.log"},
                      NameRow{"Gb18030InAFolder", "d/\xC8\xD5\xD6\xBE", xfer::NameVerdict::Reduced,
                              "\xC8\xD5\xD6\xBE"}),
    RowName());

// A scripted far end in virtual time: every wait the unit makes moves the clock on by its
// length, so that ten time-outs of ten seconds cost nothing.
struct VirtualLine {
  serial::FakeSerial lib;
  std::uint32_t clock = 0;
  // The wait hook holds this object's address, so a VirtualLine has to stay where it was built; a
  // copy's waits would move the original's clock.
  VirtualLine() {
    lib.available = {1};
    lib.SerialOpen(1);
    lib.onWait = [this](int ms) { clock += static_cast<std::uint32_t>(ms); };
  }
  // The endpoint refers to this line's port and clock, so the line must outlive it. The third
  // member is left at its default, which gives a run the unit's standard time-outs.
  xfer::Endpoint End() {
    xfer::Hooks hooks;
    hooks.now = [this] { return clock; };
    return xfer::Endpoint{lib, 1, {}, hooks};
  }
  // Counts the writes equal to `bytes` as a whole, so a frame is found when it went out in a
  // single write; one split over two writes would count as none.
  int WritesOf(const std::string& bytes) const {
    int n = 0;
    for (const auto& w : lib.Writes()) n += w == bytes;
    return n;
  }
};

TEST(TransferRetries, ASilentReceiverGetsEachBlockTenTimesThenCanCan) {
  VirtualLine line;
  // One request for CRC mode starts the sender, and nothing arrives after it.
  line.lib.arrivals = {"C"};
  xfer::Endpoint end = line.End();
  // 2000 bytes make the first 1 KiB block full, so the expected frame below needs no padding. The
  // second block never goes out, as the first is never acknowledged.
  const xfer::Result r = xfer::Send(end, Protocol::Xmodem1k, {{"", std::string(2000, 'z'), 0}});
  EXPECT_EQ(r.status, Status::Retries) << r.detail;
  EXPECT_EQ(line.WritesOf(xfer::BlockFrame(1, std::string(1024, 'z'), true)), xfer::kTries);
  ASSERT_FALSE(line.lib.Writes().empty());
  // Compares just the first two bytes, so the cancel may be followed by more in the same write.
  EXPECT_EQ(line.lib.Writes().back().substr(0, 2), "\x18\x18");
  // Ten waits for the answer, each of the standard ten seconds.
  EXPECT_GE(line.clock, 10u * 10000u);
}

TEST(TransferRetries, AnXmodemReceiverAsksForCrcThreeTimesThenForTheChecksum) {
  VirtualLine line;
  xfer::Endpoint end = line.End();
  xfer::MemorySink sink;
  const xfer::Result r = xfer::Receive(end, Protocol::Xmodem, sink);
  EXPECT_EQ(r.status, Status::NoStart);
  std::vector<std::string> asks = line.lib.Writes();
  // Stops the test here if too few requests were written, before the indexing below reads past the
  // end.
  ASSERT_GE(asks.size(), 5u);
  EXPECT_EQ(asks[0] + asks[1] + asks[2], "CCC");
  EXPECT_EQ(asks[3], "\x15");
  EXPECT_TRUE(sink.files.empty());
}

TEST(TransferRetries, AChecksumSenderWaitsOutTheCrcStartsAndSendsChecksums) {
  VirtualLine line;
  // The sender must not start on the two requests for CRC; the NAK that follows them selects the
  // checksum.
  line.lib.arrivals = {"C", "C", "\x15"};
  // Acknowledges each 128-byte block and the EOT as it is written, so the answer is there before
  // the sender waits for it.
  line.lib.onWrite = [&](const std::string& w) {
    if (w[0] == '\x01') line.lib.arrivals.push_back("\x06");
    if (w == "\x04") line.lib.arrivals.push_back("\x06");
  };
  xfer::Endpoint end = line.End();
  const xfer::Result r = xfer::Send(end, Protocol::Xmodem, {{"", "hi", 0}});
  EXPECT_EQ(r.status, Status::Success) << r.detail;
  // The expected block is "hi" and 126 bytes of 0x1A, as XMODEM fills a short block. Exactly one
  // such frame also shows that it was not sent again.
  std::string data = "hi";
  data.resize(128, '\x1A');
  EXPECT_EQ(line.WritesOf(xfer::BlockFrame(1, data, false)), 1);
}

// YMODEM's block 0, then blocks as scripted, into memory.
xfer::Result ReceiveScripted(VirtualLine& line, std::int64_t announced,
                             const std::vector<std::string>& blocks, xfer::Sink& sink) {
  // The contents are throwaway: they give the file its size, which is what block 0 announces. The
  // data received comes from `blocks`.
  const xfer::OutgoingFile f{"f.bin", std::string(static_cast<std::size_t>(announced), 'd'), 0};
  std::string zero = xfer::EncodeBlockZero(&f);
  // Filled to 128 bytes, as BlockFrame is given whole blocks.
  zero.resize(128, '\0');
  line.lib.arrivals.push_back(xfer::BlockFrame(0, zero, true));
  unsigned char seq = 1;
  // Everything is queued before the receiver starts, so the script does not react to its answers.
  // Numbers start at 1, after block 0.
  for (const auto& b : blocks) line.lib.arrivals.push_back(xfer::BlockFrame(seq++, b, true));
  xfer::Endpoint end = line.End();
  return xfer::Receive(end, Protocol::Ymodem, sink);
}

// With 10 bytes announced, the first block supplies all of them and its other 118 are cut. The
// second block then lies wholly past the end, which is an error and not more padding.
TEST(TransferReceiving, ABlockPastTheAnnouncedSizeEndsTheRun) {
  VirtualLine line;
  xfer::MemorySink sink;
  const xfer::Result r =
      ReceiveScripted(line, 10, {std::string(128, 'd'), std::string(128, 'e')}, sink);
  EXPECT_EQ(r.status, Status::PastSize) << r.detail;
  ASSERT_EQ(sink.files.size(), 1u);
  EXPECT_EQ(sink.files[0].bytes, std::string(10, 'd'));  // the padding cut to the size
  // All 10 bytes are there, yet the file does not count as whole, because the run failed before
  // its end.
  EXPECT_FALSE(sink.files[0].whole);
  EXPECT_EQ(line.lib.Writes().back().substr(0, 2), "\x18\x18");
}

TEST(TransferReceiving, ASizeBeyondTheFreeSpaceIsRefusedBeforeAnythingIsWritten) {
  VirtualLine line;
  TempFolder folder;
  xfer::FolderSink sink(folder.path(), false);
  // Block 0 alone: the size is read from it, no data follows.
  const xfer::OutgoingFile f{"big.bin", "", 0};
  // The size is 2 to the power 62, which still fits a signed 64-bit integer but no disk. It is
  // written as text because ReceiveScripted would have to allocate that many bytes to announce it.
  std::string zero = std::string("big.bin\0", 8) + "4611686018427387904";
  zero.resize(128, '\0');
  line.lib.arrivals.push_back(xfer::BlockFrame(0, zero, true));
  xfer::Endpoint end = line.End();
  const xfer::Result r = xfer::Receive(end, Protocol::Ymodem, sink);
  EXPECT_EQ(r.status, Status::Refused);
  // Refused has other causes too, such as a bad name, so the reason is checked as well.
  EXPECT_NE(r.detail.find("free"), std::string::npos) << r.detail;
  EXPECT_TRUE(FolderNames(folder.path()).empty());
}

// ---------------------------------------------------------------------------------------
// Two ends of ours, on two threads, over the line rig.

struct Ends {
  // Each result is written by its own thread, so they need no lock; they are read after the
  // receiver's thread has been joined.
  xfer::Result sent, received;
};

// Runs both ends to their finish and returns their results. The sink and receiveHooks are used on
// the receiver's thread, sendHooks on the caller's, so state that a test shares between the two
// sets of hooks needs its own protection.
Ends Transfer(LineRig& rig, Protocol protocol, const std::vector<xfer::OutgoingFile>& files,
              xfer::Sink& sink, xfer::Hooks sendHooks = {}, xfer::Hooks receiveHooks = {},
              xfer::Timeouts timeouts = QuickTimeouts()) {
  TarvoEnd sender(rig.a()), receiver(rig.b());
  // An EXPECT, since gtest's ASSERT macros return void and cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(sender.opened() && receiver.opened());
  Ends run;
  // Both calls block until their run ends, and each needs the other's answers, so one of them has
  // to have a thread of its own.
  std::thread rx([&] {
    xfer::Endpoint end = receiver.End(timeouts, receiveHooks);
    run.received = xfer::Receive(end, protocol, sink);
  });
  xfer::Endpoint end = sender.End(timeouts, sendHooks);
  run.sent = xfer::Send(end, protocol, files);
  // The thread refers to locals of this function, so it must be joined before they go; the join
  // also makes `run.received` visible here.
  rx.join();
  return run;
}

struct SizeRow {
  const char* name;
  Protocol protocol;
  // One batch for YMODEM, one run for each size otherwise. File names are made from the sizes, so
  // a size must not come twice in a row.
  std::vector<std::size_t> sizes;
};

class BetweenTwoEnds : public ::testing::TestWithParam<SizeRow> {};

TEST_P(BetweenTwoEnds, EveryFileArrivesExact) {
  const SizeRow& row = GetParam();
  std::vector<xfer::OutgoingFile> files;
  for (std::size_t size : row.sizes)
    files.push_back(
        {std::to_string(size).insert(0, 1, 'f') + ".bin", ImageBytes(size), 1700000000});
  // XMODEM carries one file a run, so each file gets a new line and folder. YMODEM sends all files
  // on the first turn and leaves the loop.
  for (const auto& f : files) {
    LineRig rig;
    TempFolder folder;
    const std::vector<xfer::OutgoingFile> batch =
        row.protocol == Protocol::Ymodem ? files : std::vector<xfer::OutgoingFile>{f};
    std::unique_ptr<xfer::Sink> sink;
    if (row.protocol == Protocol::Ymodem)
      sink = std::make_unique<xfer::FolderSink>(folder.path(), false);
    else
      sink = std::make_unique<xfer::FileSink>(folder / "out.bin", false);
    // Starts below 0 so that a first report of 0 bytes passes. It is not reset between the files
    // of a batch, so `done` has to rise over the batch as a whole.
    std::int64_t lastDone = -1;
    xfer::Hooks hooks;
    hooks.progress = [&](const xfer::Progress& p) {
      EXPECT_GT(p.done, lastDone);
      EXPECT_LE(p.done, p.total);
      lastDone = p.done;
    };
    const Ends run = Transfer(rig, row.protocol, batch, *sink, hooks);
    ASSERT_EQ(run.sent.status, Status::Success) << run.sent.detail;
    ASSERT_EQ(run.received.status, Status::Success) << run.received.detail;
    if (row.protocol == Protocol::Ymodem) {
      for (const auto& sent : files) {
        EXPECT_EQ(ReadFile(folder / sent.name), sent.bytes) << sent.name;
        EXPECT_EQ(sys::ModifiedTime(folder / sent.name), 1700000000);
      }
      // The count catches what the loop above cannot: a leftover part file or one under a wrong
      // name.
      EXPECT_EQ(FolderNames(folder.path()).size(), files.size());
      break;  // the whole batch went at once
    }
    EXPECT_TRUE(SameUpToPadding(f.bytes, ReadFile(folder / "out.bin"))) << f.name;
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"out.bin"});
  }
}

// Sizes lie on and beside the 128 and 1024 borders, where a block is just full or one byte spills
// into the next. The large ones make the one-byte block number wrap: 300000 bytes are 293 blocks
// of 1 KiB, and 1 << 20 bytes are 1024.
INSTANTIATE_TEST_SUITE_P(
    Rows, BetweenTwoEnds,
    ::testing::Values(
        SizeRow{"Xmodem", Protocol::Xmodem, {0, 1, 128, 129}},
        SizeRow{"XmodemCrc", Protocol::XmodemCrc, {127, 1024}},
        SizeRow{"Xmodem1k", Protocol::Xmodem1k, {1023, 1025, 300000}},
        SizeRow{"YmodemBatch", Protocol::Ymodem, {0, 1, 127, 128, 129, 1023, 1024, 1025, 1 << 20}}),
    RowName());

// ---------------------------------------------------------------------------------------
// Through a damaging line: exact or failed with its status, never a partial file in place.

struct FaultRow {
  const char* name;
  LineFault fault;
  bool mayFail;  // the fault is one no retry mends
};

class ThroughFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ThroughFaults, EndsExactOrFailsWithNothingLeftUnderTheName) {
  for (Protocol protocol : {Protocol::Ymodem, Protocol::Xmodem1k, Protocol::Xmodem}) {
    SCOPED_TRACE(xfer::ProtocolName(protocol));
    // A new line for each protocol, so that the fault strikes every run.
    LineRig rig(GetParam().fault);
    TempFolder folder;
    const std::string bytes = ImageBytes(20000);
    std::unique_ptr<xfer::Sink> sink;
    if (protocol == Protocol::Ymodem)
      sink = std::make_unique<xfer::FolderSink>(folder.path(), false);
    else
      sink = std::make_unique<xfer::FileSink>(folder / "img.bin", false);
    const Ends run = Transfer(rig, protocol, {{"img.bin", bytes, 0}}, *sink);
    // Without this a fault that never happened would pass as a clean transfer.
    EXPECT_TRUE(rig.struck());
    const std::vector<std::string> left = FolderNames(folder.path());
    if (run.received.status == Status::Success) {
      EXPECT_FALSE(GetParam().mayFail && GetParam().fault.kind == LineFault::HangUp);
      const std::string got = ReadFile(folder / "img.bin");
      if (protocol == Protocol::Ymodem)
        EXPECT_EQ(got, bytes);
      else
        EXPECT_TRUE(SameUpToPadding(bytes, got));
      EXPECT_EQ(left, std::vector<std::string>{"img.bin"});
    } else {
      // Where retries can mend the fault, a failed run is a failed test, even if it left nothing
      // behind. In the next line `left[0]` is evaluated when the expectation fails, so `left` has
      // an entry then.
      EXPECT_TRUE(GetParam().mayFail) << run.received.detail;
      EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
    }
    // The sender is judged apart from the receiver, as a line that goes away can leave the two
    // ends with different results.
    if (!GetParam().mayFail) {
      EXPECT_EQ(run.sent.status, Status::Success) << run.sent.detail;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ThroughFaults,
    ::testing::Values(FaultRow{"FlippedDataByte", {LineFault::Flip, false, 3000, 0}, false},
                      FaultRow{"FlippedBlockHeader", {LineFault::Flip, false, 1029, 0}, false},
                      FaultRow{"FlippedAnswer", {LineFault::Flip, true, 4, 0}, false},
                      // Short of one 1 KiB frame and a few 128-byte ones: the drop counts the
                      // resent blocks too, and a longer one would spend all but one of
                      // XMODEM's tries, leaving the run to the timing of a loaded machine.
                      FaultRow{"DroppedBlock", {LineFault::Drop, false, 2200, 300}, false},
                      FaultRow{"StallPastATimeOut", {LineFault::Stall, false, 5000, 4500}, false},
                      FaultRow{"FarEndGoesAway", {LineFault::HangUp, false, 9000, 0}, true}),
    RowName());

struct CancelRow {
  const char* name;
  bool bySender;
};

class Cancelling : public ::testing::TestWithParam<CancelRow> {};

TEST_P(Cancelling, EitherEndStopsTheOtherWithCanCanAndNoFileStays) {
  LineRig rig;
  TempFolder folder;
  xfer::FolderSink sink(folder.path(), false);
  xfer::Hooks cancelling;
  // Fires after 40000 bytes of a 200000-byte file, so the receiver already holds part of it and
  // has something to remove.
  cancelling.cancel = [&rig] { return rig.passedToB() > 40000; };
  const bool bySender = GetParam().bySender;
  const Ends run =
      Transfer(rig, Protocol::Ymodem, {{"big.bin", ImageBytes(200000), 0}}, sink,
               bySender ? cancelling : xfer::Hooks{}, bySender ? xfer::Hooks{} : cancelling);
  // The two statuses tell who stopped: Cancelled at the end whose hook asked, FarCancelled at the
  // one that was told over the line.
  EXPECT_EQ((bySender ? run.sent : run.received).status, Status::Cancelled);
  EXPECT_EQ((bySender ? run.received : run.sent).status, Status::FarCancelled);
  EXPECT_TRUE(FolderNames(folder.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Cancelling,
                         ::testing::Values(CancelRow{"BySender", true},
                                           CancelRow{"ByReceiver", false}),
                         RowName());

// ---------------------------------------------------------------------------------------
// Names from the line, on disk.

struct DiskNameRow {
  const char* name;
  std::string sent;
  std::string saved;  // empty: refused
};

class NamesOnDisk : public ::testing::TestWithParam<DiskNameRow> {};

TEST_P(NamesOnDisk, StayInTheFolderOrAreRefused) {
  LineRig rig;
  TempFolder folder;
  xfer::FolderSink sink(folder.path(), false);
  std::vector<std::string> notes;
  xfer::Hooks hooks;
  // Copies the text, as the view need not outlive the call. The hook runs on the receiver's
  // thread; `notes` is read after Transfer has joined it.
  hooks.note = [&](std::string_view n) { notes.emplace_back(n); };
  const Ends run =
      Transfer(rig, Protocol::Ymodem, {{GetParam().sent, "payload", 0}}, sink, {}, hooks);
  if (GetParam().saved.empty()) {
    EXPECT_EQ(run.received.status, Status::Refused);
    // The sender does not learn the reason: a refusal reaches it as a cancel from the far end.
    EXPECT_EQ(run.sent.status, Status::FarCancelled);
    EXPECT_TRUE(FolderNames(folder.path()).empty());
  } else {
    EXPECT_EQ(run.received.status, Status::Success) << run.received.detail;
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{GetParam().saved});
    EXPECT_EQ(ReadFile(folder / GetParam().saved), "payload");
    // A changed name is reported exactly once, and an unchanged one not at all.
    EXPECT_EQ(notes.size(), GetParam().sent == GetParam().saved ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesOnDisk,
    ::testing::Values(DiskNameRow{"ParentFolder", "../x", "x"},
                      DiskNameRow{"Absolute", "/etc/x", "x"}, DiskNameRow{"Drive", "C:\\x", "x"},
                      DiskNameRow{"Backslash", "a\\b", "b"},
                      DiskNameRow{"Gb18030", "\xC8\xD5\xD6\xBE.txt", "\xC8\xD5\xD6\xBE.txt"},
                      DiskNameRow{"TooLong", std::string(300, 'n'), ""}),
    RowName());

// Runs the same transfer with and without leave to replace. The last check holds in both cases:
// the old or the new file stands alone, with no part file beside it.
TEST(NamesOnDisk, AnExistingFileIsKeptUnlessReplacingWasAsked) {
  for (bool replace : {false, true}) {
    LineRig rig;
    TempFolder folder;
    WriteFile(folder / "keep.txt", "mine");
    xfer::FolderSink sink(folder.path(), replace);
    const Ends run = Transfer(rig, Protocol::Ymodem, {{"keep.txt", "theirs", 0}}, sink);
    EXPECT_EQ(run.received.status, replace ? Status::Success : Status::Refused)
        << run.received.detail;
    EXPECT_EQ(ReadFile(folder / "keep.txt"), replace ? "theirs" : "mine");
    EXPECT_EQ(FolderNames(folder.path()), std::vector<std::string>{"keep.txt"});
  }
}

}  // namespace
