// The serial layer: its codes, the device table, and the termios layer on a real
// pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/pty.h"
#include "device_holder.h"
#include "line_rate.h"
#include "serial/device_watcher.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/port_open.h"
#include "serial/posix/device_scan.h"
#include "serial/posix/frame_check.h"
#include "serial/serial_library.h"
#include "support.h"
#include "system/waiter.h"
#include "wait_until.h"

namespace {

using serial::posix::kMarkSpace;

TEST(SerialCodes, EveryListIndexMapsToItsCode) {
  const int baud[] = {7, 9, 10, 12, 13, 14, 15, 16, 17};
  const int rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(serial::kBaudRates[i].code, baud[i]);
    EXPECT_EQ(serial::kBaudRates[i].baud, rates[i]);
  }
  std::vector<int> stop, data, parity;
  for (const auto& r : serial::kStopBits) stop.push_back(r.code);
  for (const auto& r : serial::kDataBits) data.push_back(r.code);
  for (const auto& r : serial::kParities) parity.push_back(r.code);
  EXPECT_EQ(stop, (std::vector<int>{0, 4, 64}));
  EXPECT_EQ(data, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(parity, (std::vector<int>{0, 8, 24, 16, 32}));
}

TEST(SerialCodes, SettingsEncodeAndDecode) {
  struct Row {
    serial::LineSettings settings;
    int baudCode, mode;
  };
  for (const Row& r : {Row{{115200, 8, 1, 'N'}, 16, 3}, Row{{9600, 7, 2, 'E'}, 12, 30},
                       Row{{1200, 5, 1, 'O'}, 7, 8}, Row{{230400, 6, 2, 'N'}, 17, 5}}) {
    auto codes = serial::EncodeSettings(r.settings);
    ASSERT_TRUE(codes);
    EXPECT_EQ(codes->baudCode, r.baudCode);
    EXPECT_EQ(codes->mode, r.mode);
    auto back = serial::DecodeSettings(r.baudCode, r.mode);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->baud, r.settings.baud);
    EXPECT_EQ(back->dataBits, r.settings.dataBits);
    EXPECT_EQ(back->stopBits, r.settings.stopBits);
    EXPECT_EQ(back->parity, r.settings.parity);
  }
  EXPECT_FALSE(serial::EncodeSettings({14400, 8, 1, 'N'}));
  EXPECT_FALSE(serial::DecodeSettings(8, 3));        // 8 and 11 are no codes
  EXPECT_FALSE(serial::DecodeSettings(16, 40));      // 40 is no parity code
  EXPECT_FALSE(serial::DecodeSettings(16, 64 | 3));  // 1.5 stop bits need 5 data bits
}

TEST(DeviceTable, SerialFamiliesInNaturalOrder) {
  struct Row {
    const char* name;
    bool serial;
  };
#ifdef __APPLE__
  const Row rows[] = {{"cu.usbserial-1420", true}, {"tty.usbserial-1420", false}, {"cu", false}};
#else
  const Row rows[] = {{"ttyS0", true},   {"ttyUSB12", true}, {"ttyACM0", true},
                      {"ttyAMA0", true}, {"rfcomm0", true},  {"ttyS", false},
                      {"tty0", false},   {"pts", false},     {"console", false}};
#endif
  for (const Row& r : rows) EXPECT_EQ(serial::posix::IsSerialFamily(r.name), r.serial) << r.name;

  std::vector<std::string> names = {"ttyUSB0", "ttyS10", "ttyS9", "ttyS1", "ttyACM2"};
  std::sort(names.begin(), names.end(), serial::posix::NaturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM2", "ttyS1", "ttyS9", "ttyS10", "ttyUSB0"}));
}

// Names as by-id links give them: a run of digits may be longer than any integer, and equal
// numbers may be written with different zeros. Every pair is ordered one way only, and the
// order holds across rows, so that a sort can rely on it.
TEST(DeviceTable, NaturalOrderHoldsForAnyRunOfDigits) {
  const std::vector<std::string> ordered = {
      "",
      "b",
      "b000",
      "b00",
      "b0",
      "b1",
      "b01x",
      "b1x",
      "b1x0",
      "b07",
      "b7",
      "b7a",
      "b9223372036854775807",   // the largest long long
      "b09223372036854775808",  // one more, with a zero in front
      "b9223372036854775808",
      "b99999999999999999999",
      "b100000000000000000000",
      "b100000000000000000000a",
      "b100000000000000000001",
      "ba",
      "usb-0403_FT232R_1234567890123456789012-if00",
      "usb-0403_FT232R_1234567890123456789012-if01",
      "usb-0403_FT232R_1234567890123456789013-if00",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(serial::posix::NaturalLess(ordered[i], ordered[j]), i < j)
          << '"' << ordered[i] << "\" before \"" << ordered[j] << '"';

  std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
  std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
  std::sort(shuffled.begin(), shuffled.end(), serial::posix::NaturalLess);
  EXPECT_EQ(shuffled, ordered);
}

TEST(DeviceTable, AUserPathShowsAsGivenAndADevShowsItsName) {
  serial::posix::DeviceTable table;
  table.AddUserPath("/dev/pts/7");
  table.AddUserPath("/dev/ttyV0");  // outside the families: the scan cannot number it first
  table.Rescan();
  const int pts = table.NumberOf("/dev/pts/7");
  const int dev = table.NumberOf("/dev/ttyV0");
  ASSERT_GT(pts, 0);
  ASSERT_GT(dev, pts);  // user paths are numbered in the order given
  EXPECT_EQ(table.NameOf(pts), "/dev/pts/7");
  EXPECT_EQ(table.NameOf(dev), "ttyV0");
  EXPECT_EQ(table.NumberOf("ttyV0"), dev);
  EXPECT_EQ(table.PathOf(dev), "/dev/ttyV0");
  table.Rescan();
  EXPECT_EQ(table.NumberOf("/dev/pts/7"), pts);
  EXPECT_EQ(table.NumberOf("ttyV1"), 0);
  EXPECT_EQ(table.PathOf(0), "");
}

// The system's layer with a pseudo-terminal listed by path, as `tarvo --port` lists it.
class PtySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    serial::AddUserPort(pty.slavePath());
    port = lib.PortByName(pty.slavePath());
    ASSERT_GT(port, 0);
  }
  void TearDown() override { lib.SerialClose(port); }

  std::string ReadMaster(std::size_t want) {
    std::string got;
    for (int i = 0; i < 2000 && got.size() < want; ++i) {
      char buf[4096];
      pollfd p{pty.master(), POLLIN, 0};
      poll(&p, 1, 10);
      ssize_t n = ::read(pty.master(), buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  board::Pty pty;
  serial::SerialLibrary& lib = serial::SystemLibrary();
  int port = 0;
};

TEST_F(PtySerial, OpensConfiguresAndMovesBytesBothWays) {
  EXPECT_EQ(lib.PortName(port), pty.slavePath());  // a path the user named shows as given
  ASSERT_EQ(lib.SerialOpen(port), 0);
  EXPECT_EQ(lib.SerialControlA(port, 0), 0);
  EXPECT_EQ(lib.SerialControlB(port, 0), 0);
  EXPECT_EQ(lib.SerialSetParams(port, 12, 30), 0);
  EXPECT_EQ(lib.SerialFlush(port, serial::kFlushBoth), 0);

  const std::string out("iap\r\n\0\xff", 7);
  EXPECT_EQ(lib.SerialWrite(port, out.data(), static_cast<int>(out.size())), 7);
  EXPECT_EQ(ReadMaster(out.size()), out);  // raw: nothing translated, zero bytes kept

  char buf[1024];
  EXPECT_EQ(lib.SerialRead(port, buf, sizeof buf), 0);  // nothing there: no wait
  const std::string in = "hello\r\nworld";
  ASSERT_EQ(::write(pty.master(), in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(WaitUntil([&] { return pty.Unread() == static_cast<int>(in.size()); }));
  EXPECT_EQ(lib.SerialRead(port, buf, 5), 5);  // at most the size asked for
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(lib.SerialRead(port, buf, sizeof buf), 7);  // the rest stayed
  EXPECT_EQ(std::string(buf, 7), "\r\nworld");
  EXPECT_EQ(lib.SerialProbe(port), 0);
}

struct RateRow {
  const char* name;
  int baud;
};
void PrintTo(const RateRow& r, std::ostream* os) {
  *os << r.name;
}

class PtyRates : public PtySerial, public ::testing::WithParamInterface<RateRow> {};

// Rates past the codes, standard or not, are what the system then reports, both ways; the
// port has its own rate back once closed.
TEST_P(PtyRates, AreSetAsTheSystemReportsThemAndGivenBackAtTheClose) {
  const unsigned baud = static_cast<unsigned>(GetParam().baud);
  const ReportedRate before = RateOf(pty.master());
  ASSERT_EQ(lib.SerialOpen(port), 0);
  std::string why;
  ASSERT_EQ(serial::ConfigureOpenedPortAtRate(lib, port, GetParam().baud, 3, why), serial::kOk)
      << why;
  const ReportedRate set = RateOf(pty.master());
  EXPECT_EQ(set.in, baud);
  EXPECT_EQ(set.out, baud);
  lib.SerialClose(port);
  const ReportedRate after = RateOf(pty.master());
  EXPECT_EQ(after.in, before.in);
  EXPECT_EQ(after.out, before.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, PtyRates,
                         ::testing::Values(RateRow{"Standard921600", 921600},
                                           RateRow{"NonStandard250000", 250000},
                                           RateRow{"Highest", serial::kMaxBaud}),
                         RowName());

struct FrameRow {
  const char* name;
  serial::LineSettings settings;
  tcflag_t cflag;  // of kFrameFlags, as the system then reports them
  tcflag_t iflag;  // of kFlowInput
};
void PrintTo(const FrameRow& r, std::ostream* os) {
  *os << r.name;
}
constexpr tcflag_t kFrameFlags = CRTSCTS | kMarkSpace | PARODD | CSTOPB;
constexpr tcflag_t kFlowInput = IXON | IXOFF | IXANY;

class PtyFrames : public PtySerial, public ::testing::WithParamInterface<FrameRow> {};

// Each setting is what the system then reports, whatever an earlier program left on the line
// (here every flag at once), and that is given back at the close. The pseudo-terminal's driver
// holds 8 data bits without parity enable whatever it is given, so only CSTOPB tells 1.5 stop
// bits there (CS5 with it on a UART).
TEST_P(PtyFrames, AreSetAsTheSystemReportsThemAndGivenBackAtTheClose) {
  const FrameRow& row = GetParam();
  termios untidy{};
  ASSERT_EQ(tcgetattr(pty.master(), &untidy), 0);
  untidy.c_cflag |= kFrameFlags;
  untidy.c_iflag |= kFlowInput;
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &untidy), 0);
  ASSERT_EQ(tcgetattr(pty.master(), &untidy), 0);
  const serial::PortOpening opening =
      serial::OpenPortWithLine(lib, port, row.settings.baud, *serial::EncodeMode(row.settings));
  ASSERT_TRUE(opening.open()) << opening.reason;
  termios set{};
  ASSERT_EQ(tcgetattr(pty.master(), &set), 0);
  EXPECT_EQ(set.c_cflag & kFrameFlags, row.cflag);
  EXPECT_EQ(set.c_iflag & kFlowInput, row.iflag);
  if (row.settings.flow == serial::Flow::XonXoff) {
    EXPECT_EQ(set.c_cc[VSTART], 0x11);
    EXPECT_EQ(set.c_cc[VSTOP], 0x13);
  }
  lib.SerialClose(port);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
  EXPECT_EQ(after.c_cflag, untidy.c_cflag);
  EXPECT_EQ(after.c_iflag, untidy.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PtyFrames,
    ::testing::Values(
        FrameRow{"Written8N1", {115200, 8, 1, 'N'}, 0, 0},
        FrameRow{"RtsCts", {115200, 8, 1, 'N', serial::Flow::RtsCts}, CRTSCTS, 0},
        FrameRow{"XonXoff", {9600, 8, 1, 'N', serial::Flow::XonXoff}, 0, IXON | IXOFF},
        FrameRow{"Mark", {9600, 7, 1, 'M'}, kMarkSpace | PARODD, 0},
        FrameRow{"Space", {9600, 7, 1, 'S'}, kMarkSpace, 0},
        FrameRow{"OneAndAHalfStopBits", {1200, 5, serial::kOneAndHalfStopBits, 'N'}, CSTOPB, 0},
        FrameRow{"PastTheCodesWithFlowControl",
                 {250000, 8, 2, 'O', serial::Flow::RtsCts},
                 CRTSCTS | PARODD | CSTOPB,
                 0}),
    RowName());

// A driver that cannot make a setting holds what it can without a word: what it left out is
// told, by the setting's name.
struct DroppedRow {
  const char* name;
  tcflag_t asked, held;  // c_cflag
  tcflag_t askedInput, heldInput;
  bool wired;
  std::string why;
};
void PrintTo(const DroppedRow& r, std::ostream* os) {
  *os << r.name;
}
class DroppedSettings : public ::testing::TestWithParam<DroppedRow> {};

TEST_P(DroppedSettings, AreNamed) {
  const DroppedRow& row = GetParam();
  termios asked{}, held{};
  asked.c_cflag = row.asked;
  held.c_cflag = row.held;
  asked.c_iflag = row.askedInput;
  held.c_iflag = row.heldInput;
  EXPECT_EQ(serial::posix::DroppedSetting(asked, held, row.wired), row.why);
}

constexpr tcflag_t k8E = CS8 | PARENB;
INSTANTIATE_TEST_SUITE_P(
    Rows, DroppedSettings,
    ::testing::Values(
        DroppedRow{"AllHeld", CS8 | CRTSCTS, CS8 | CRTSCTS, IXON, IXON, true, ""},
        DroppedRow{"RtsCts", CS8 | CRTSCTS, CS8, 0, 0, true,
                   "the device does not take RTS/CTS flow control"},
        DroppedRow{"XonXoff", CS8, CS8, IXON | IXOFF, IXON, true,
                   "the device does not take XON/XOFF flow control"},
        DroppedRow{"MarkLost", k8E | kMarkSpace | PARODD, k8E | PARODD, 0, 0, true,
                   "the device does not take mark or space parity"},
        DroppedRow{"MarkTurnedToSpace", k8E | kMarkSpace | PARODD, k8E | kMarkSpace, 0, 0, false,
                   "the device does not take mark or space parity"},
        DroppedRow{"OneAndAHalfStopBits", CS5 | CSTOPB, CS5, 0, 0, true,
                   "the device does not take 1.5 stop bits"},
        DroppedRow{"TwoStopBits", CS7 | CSTOPB, CS7, 0, 0, true,
                   "the device does not take 2 stop bits"},
        DroppedRow{"FiveDataBits", CS5 | CSTOPB, CS8 | CSTOPB, 0, 0, true,
                   "the device does not take 5 data bits"},
        DroppedRow{"OddParity", CS7 | PARENB | PARODD, CS7, 0, 0, true,
                   "the device does not take odd parity"},
        // A pseudo-terminal holds 8 data bits without parity enable whatever it is given.
        DroppedRow{"NoLineOfItsOwn", CS5 | PARENB | kMarkSpace | CSTOPB, CS8 | kMarkSpace | CSTOPB,
                   0, 0, false, ""}),
    RowName());

TEST_F(PtySerial, ProbeTurnsNegativeWhenTheFarEndHangsUp) {
  ASSERT_EQ(lib.SerialOpen(port), 0);
  EXPECT_GE(lib.SerialProbe(port), 0);
  pty.CloseMaster();
  EXPECT_LT(lib.SerialProbe(port), 0);
  char buf[16];
  EXPECT_LE(lib.SerialRead(port, buf, sizeof buf), 0);
}

// The wait hands back nothing: the bytes that ended it are the next read's.
TEST_F(PtySerial, AWaitForInputEndsWithTheFirstByteTheTimeOrTheHangUp) {
  ASSERT_EQ(lib.SerialOpen(port), 0);
  EXPECT_EQ(lib.SerialWaitInput(port, 30), 0);
  // The byte comes while the wait is under way: once it has let the window repaint.
  std::atomic<int> idleCalls = 0;
  lib.SetIdleHook([&] { ++idleCalls; });
  bool waiting = false;
  std::thread board([&] {
    waiting = WaitUntil([&] { return idleCalls > 0; });
    ASSERT_EQ(::write(pty.master(), "\x06", 1), 1);
  });
  EXPECT_EQ(lib.SerialWaitInput(port, 5000), 1);
  board.join();
  lib.SetIdleHook(nullptr);
  EXPECT_TRUE(waiting) << "the wait never let the window repaint";
  EXPECT_EQ(lib.SerialWaitInput(port, 0), 1);
  char buf[16];
  EXPECT_EQ(lib.SerialRead(port, buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], '\x06');
  pty.CloseMaster();
  EXPECT_EQ(lib.SerialWaitInput(port, 5000), serial::kErrLost);
}

// Every call that touches the modem lines, with its answer on a pseudo-terminal, which has
// none: the two that only drop or raise them take that as done, the others say so.
struct ModemCall {
  const char* name;
  std::function<int(serial::SerialLibrary&, int port)> call;
  int withoutLines;
};
void PrintTo(const ModemCall& c, std::ostream* os) {
  *os << c.name;
}

class PtyModemLines : public PtySerial, public ::testing::WithParamInterface<ModemCall> {};

// One answer for a device without modem lines, whether a line is set or the lines are read
// (a break reads them first), and one for a device that has gone: lost, as for a read, and
// let go, never taken for a device without lines.
TEST_P(PtyModemLines, AgreeOnADeviceWithoutThemAndOnOneThatHasGone) {
  const ModemCall& c = GetParam();
  ASSERT_EQ(lib.SerialOpen(port), 0);
  EXPECT_EQ(c.call(lib, port), c.withoutLines);
  // Nothing is wrong with the device otherwise.
  EXPECT_EQ(lib.SerialProbe(port), serial::kOk);
  ASSERT_EQ(lib.SerialWrite(port, "k", 1), 1);
  EXPECT_EQ(ReadMaster(1), "k");

  pty.CloseMaster();
  EXPECT_EQ(c.call(lib, port), serial::kErrLost);
  EXPECT_EQ(lib.SerialProbe(port), serial::kErrLost);  // let go by the call itself
  EXPECT_EQ(c.call(lib, port), serial::kErrLost);
}

using Line = serial::SerialLibrary::ModemLine;
INSTANTIATE_TEST_SUITE_P(
    Calls, PtyModemLines,
    ::testing::Values(
        ModemCall{"DropDtr", [](auto& l, int p) { return l.SerialControlA(p, 0); }, serial::kOk},
        ModemCall{"RaiseDtr", [](auto& l, int p) { return l.SerialControlA(p, 1); }, serial::kOk},
        ModemCall{"DropRts", [](auto& l, int p) { return l.SerialControlB(p, 0); }, serial::kOk},
        ModemCall{"RaiseRts", [](auto& l, int p) { return l.SerialControlB(p, 1); }, serial::kOk},
        ModemCall{"SetDtrOn",
                  [](auto& l, int p) { return l.SerialSetModemLine(p, Line::Dtr, true); },
                  serial::kErrNoModemLines},
        ModemCall{"SetDtrOff",
                  [](auto& l, int p) { return l.SerialSetModemLine(p, Line::Dtr, false); },
                  serial::kErrNoModemLines},
        ModemCall{"SetRtsOn",
                  [](auto& l, int p) { return l.SerialSetModemLine(p, Line::Rts, true); },
                  serial::kErrNoModemLines},
        ModemCall{"SetRtsOff",
                  [](auto& l, int p) { return l.SerialSetModemLine(p, Line::Rts, false); },
                  serial::kErrNoModemLines},
        ModemCall{"SendBreak", [](auto& l, int p) { return l.SerialSendBreak(p); },
                  serial::kErrNoModemLines},
        ModemCall{"ReadInputs", [](auto& l, int p) { return l.SerialModemLines(p); },
                  serial::kErrNoModemLines}),
    RowName());

TEST_F(PtySerial, APortInUseDoesNotOpenTwice) {
  ASSERT_EQ(lib.SerialOpen(port), 0);
  // Another program that asks for the port before using it is refused.
  int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  EXPECT_NE(lib.SerialOpen(port), 0);  // one port at a time, and never twice
  lib.SerialClose(port);

  // And a port another program holds does not open here.
  other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(lib.SerialOpen(port), 0);
  ::close(other);
  EXPECT_EQ(lib.SerialOpen(port), 0);
}

TEST_F(PtySerial, ALostPortThatWasNeverClosedDoesNotBlockTheNextOpen) {
  ASSERT_EQ(lib.SerialOpen(port), 0);
  pty.CloseMaster();
  ASSERT_LT(lib.SerialProbe(port), 0);
  // Its user skips the close of a lost port; another device opens all the same.
  board::Pty next;
  serial::AddUserPort(next.slavePath());
  const int nextPort = lib.PortByName(next.slavePath());
  EXPECT_EQ(lib.SerialOpen(nextPort), 0);
  lib.SerialClose(nextPort);
}

TEST_F(PtySerial, AWriteThatWaitsForTheLineKeepsCallingTheIdleHook) {
  ASSERT_EQ(lib.SerialOpen(port), 0);
  std::atomic<int> idleCalls = 0;
  lib.SetIdleHook([&] { ++idleCalls; });
  const std::string data(256 * 1024, 'z');  // far more than the line's buffer holds
  std::string got;
  std::thread reader([&] {
    // The far end starts reading only once the writer has had to wait for the line.
    WaitUntil([&] { return idleCalls > 0; });
    got = ReadMaster(data.size());
  });
  EXPECT_EQ(lib.SerialWrite(port, data.data(), static_cast<int>(data.size())),
            static_cast<int>(data.size()));
  reader.join();
  lib.SetIdleHook(nullptr);
  EXPECT_GT(idleCalls, 0);
  EXPECT_EQ(got, data);
}

TEST_F(PtySerial, PortZeroAndUnknownNumbersNeverOpen) {
  EXPECT_NE(lib.SerialOpen(0), 0);
  EXPECT_NE(lib.SerialOpen(255), 0);
  EXPECT_NE(lib.SerialOpen(-1), 0);
}

TEST_F(PtySerial, NumbersStayWithTheirDevices) {
  lib.Rescan();
  EXPECT_EQ(lib.PortByName(pty.slavePath()), port);
  board::Pty second;
  serial::AddUserPort(second.slavePath());
  EXPECT_EQ(lib.PortByName(pty.slavePath()), port);
  EXPECT_GT(lib.PortByName(second.slavePath()), port);
}

// A lock folder of the test's own, in place of the system's, for as long as it lives.
class OwnLockFolder {
 public:
  OwnLockFolder() {
    if (const char* old = std::getenv("TARVO_LOCK_DIR")) old_ = old;
    mkdir(path_.c_str(), 0755);
    setenv("TARVO_LOCK_DIR", path_.c_str(), 1);
  }
  ~OwnLockFolder() {
    rmdir(path_.c_str());
    if (old_.empty())
      unsetenv("TARVO_LOCK_DIR");
    else
      setenv("TARVO_LOCK_DIR", old_.c_str(), 1);
  }
  // The lock file of a device of /dev/pts.
  std::string FileOf(const std::string& device) const {
    std::string name = device.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    return path_ + "/LCK.." + name;
  }

 private:
  std::string path_ = TestTempPath("-locks");
  std::string old_;
};

std::string LockText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

bool Listed(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

enum class Hold { ExclusiveFlag, LockOfARunningProgram };
struct HoldRow {
  const char* name;
  Hold hold;
};

class PtyHeld : public PtySerial, public ::testing::WithParamInterface<HoldRow> {
 protected:
  OwnLockFolder locks;
};

// Two readers of one line take each other's bytes: a port that another program holds, by
// its exclusive flag alone (which root's open passes by) or by a lock file, is neither listed
// nor opened, and its holder is named.
TEST_P(PtyHeld, IsNeitherListedNorOpenedUntilItsHolderEnds) {
  std::unique_ptr<DeviceHolder> holder;
  if (GetParam().hold == Hold::ExclusiveFlag) {
    holder = std::make_unique<DeviceHolder>(pty.slavePath());
  } else {
    holder = std::make_unique<DeviceHolder>("/dev/null", DeviceHolder::Hold::Plain);
    WriteFile(locks.FileOf(pty.slavePath()), LockText(holder->pid()));
  }
  EXPECT_FALSE(Listed(serial::ListOpenablePorts(lib), port));
  EXPECT_EQ(lib.SerialOpen(port), serial::kErrBusy);
  EXPECT_EQ(lib.PortHolder(port), holder->pid());
  // The full listing names the holder, and the program it runs.
  bool busy = false;
  for (const serial::ListedPort& p : serial::ListAllPorts(lib))
    if (p.number == port) busy = p.busy() && p.holder == holder->pid() && p.holderName == "sleep";
  EXPECT_TRUE(busy);

  holder.reset();  // the program ends; a lock it leaves is stale
  // The flag it leaves on a pair holds nobody: root's open passes it at once, an ordinary
  // user's once the far end has cleared it.
  if (geteuid() != 0) pty.FreeIfAbandoned();
  EXPECT_TRUE(Listed(serial::ListOpenablePorts(lib), port));
  EXPECT_EQ(lib.SerialOpen(port), 0);
}

INSTANTIATE_TEST_SUITE_P(Holds, PtyHeld,
                         ::testing::Values(HoldRow{"ExclusiveFlag", Hold::ExclusiveFlag},
                                           HoldRow{"LockOfARunningProgram",
                                                   Hold::LockOfARunningProgram}),
                         RowName());

// Names in a folder of the test's own, each a link to a device, made and removed as boards
// come and go under /dev/serial/by-id.
class NameFolder {
 public:
  NameFolder() { ::mkdir(path_.c_str(), 0700); }
  ~NameFolder() {
    for (const std::string& name : made_) ::unlink(name.c_str());
    ::rmdir(path_.c_str());
  }
  // A new name for `device`, numbered by the system's layer as a station numbers it.
  std::string Add(const std::string& device) {
    const std::string name = path_ + "/board-" + std::to_string(made_.size());
    made_.push_back(name);
    EXPECT_EQ(::symlink(device.c_str(), name.c_str()), 0) << name;
    EXPECT_TRUE(serial::AddUserPort(name)) << name;
    return name;
  }
  static void Remove(const std::string& name) { ::unlink(name.c_str()); }

 private:
  std::string path_ = TestTempPath(".names");
  std::vector<std::string> made_;
};

// A station sees a new name for every board: past kMaxPort names, each still opens, on a layer
// of its own as the station's boards have, taking the number of a device gone. A number whose
// device is present, or that a layer holds open though its device has gone, stays with it.
TEST_F(PtySerial, EveryNewNameOpensPastTheTablesSizeAndNoNumberMovesUnderItsHolder) {
  OwnLockFolder locks;
  NameFolder names;
  board::Pty heldDevice;
  const std::string held = names.Add(heldDevice.slavePath());
  const auto holder = serial::NewSystemLibrary();
  const int heldPort = holder->PortByName(held);
  ASSERT_EQ(holder->SerialOpen(heldPort), 0);
  NameFolder::Remove(held);  // gone while open
  const std::string present = names.Add(pty.slavePath());
  const int presentPort = lib.PortByName(present);
  ASSERT_GT(presentPort, 0);

  for (int i = 0; i < 2 * serial::kMaxPort; ++i) {
    const std::string name = names.Add(pty.slavePath());
    const auto board = serial::NewSystemLibrary();
    const int n = board->PortByName(name);
    ASSERT_GT(n, 0) << "board " << i;
    ASSERT_NE(n, heldPort) << "board " << i;
    ASSERT_NE(n, presentPort) << "board " << i;
    ASSERT_EQ(board->SerialOpen(n), 0) << "board " << i;
    board->SerialClose(n);
    NameFolder::Remove(name);
  }
  EXPECT_EQ(lib.PortName(heldPort), held);
  EXPECT_EQ(holder->PortName(heldPort), held);
  EXPECT_GE(holder->SerialProbe(heldPort), 0);
  EXPECT_EQ(lib.PortName(presentPort), present);

  // Once closed, its number is the one gone longest: the next new name takes it.
  holder->SerialClose(heldPort);
  EXPECT_EQ(lib.PortByName(names.Add(pty.slavePath())), heldPort);
}

// A listing past the table's size says which devices it left out; once some have gone, their
// numbers go to those.
TEST_F(PtySerial, AListingPastTheTablesSizeSaysWhatItLeftOut) {
  OwnLockFolder locks;
  NameFolder names;
  std::vector<std::string> all;
  for (int i = 0; i < serial::kMaxPort + 10; ++i) all.push_back(names.Add(pty.slavePath()));
  const std::vector<int> listed = serial::ListOpenablePorts(lib);
  const std::vector<std::string> left = lib.PortsLeftOut();
  EXPECT_FALSE(left.empty());
  for (const std::string& name : all) {
    const bool numbered = lib.PortByName(name) > 0;
    const bool leftOut = std::find(left.begin(), left.end(), name) != left.end();
    EXPECT_NE(numbered, leftOut) << name;
    if (numbered) {
      EXPECT_TRUE(Listed(listed, lib.PortByName(name))) << name;
    }
  }
  EXPECT_EQ(left.back(), all.back());

  for (int i = 0; i < 20; ++i) NameFolder::Remove(all[static_cast<std::size_t>(i)]);
  const std::vector<int> again = serial::ListOpenablePorts(lib);
  EXPECT_TRUE(lib.PortsLeftOut().empty());
  for (const std::string& name : left) EXPECT_TRUE(Listed(again, lib.PortByName(name))) << name;
}

// A stale lock: its process has ended, and has been reaped or waits to be (a zombie, which
// still answers a signal of 0 but holds nothing).
enum class Ended { Reaped, NotYetReaped };
struct StaleRow {
  const char* name;
  Ended ended;
};

class PtyStaleLock : public PtySerial, public ::testing::WithParamInterface<StaleRow> {};

// The lock is ours while the port is open and gone after; a stale one is removed on the way,
// and a lock folder we may not write leaves the port unlocked, not closed to us.
TEST_P(PtyStaleLock, IsClearedAndTheLockFileTaken) {
  OwnLockFolder locks;
  const std::string file = locks.FileOf(pty.slavePath());
  std::unique_ptr<Zombie> zombie;
  if (GetParam().ended == Ended::NotYetReaped) {
    zombie = std::make_unique<Zombie>();
    ASSERT_EQ(kill(zombie->pid(), 0), 0) << "a zombie still answers a signal of 0";
    WriteFile(file, LockText(zombie->pid()));
  } else {
    WriteFile(file, LockText(EndedProcess()));
  }
  EXPECT_TRUE(Listed(serial::ListOpenablePorts(lib), port));
  ASSERT_EQ(lib.SerialOpen(port), 0);
  EXPECT_EQ(ReadFile(file), LockText(getpid()));
  lib.SerialClose(port);
  EXPECT_NE(access(file.c_str(), F_OK), 0);

  setenv("TARVO_LOCK_DIR", "/nonexistent/tarvo-locks", 1);
  ASSERT_EQ(lib.SerialOpen(port), 0);
  lib.SerialClose(port);
}

INSTANTIATE_TEST_SUITE_P(Ends, PtyStaleLock,
                         ::testing::Values(StaleRow{"Reaped", Ended::Reaped},
                                           StaleRow{"NotYetReaped", Ended::NotYetReaped}),
                         RowName());

// The far end's own descriptor of the device (the board's, here in this process) is no
// second reader.
TEST_F(PtySerial, TheFarEndsOwnHoldDoesNotMakeThePortBusy) {
  OwnLockFolder locks;
  const auto board = QuietBoard();
  serial::AddUserPort(board->path());
  const int boardPort = lib.PortByName(board->path());
  EXPECT_EQ(lib.SerialOpen(boardPort), 0);
  lib.SerialClose(boardPort);
}

}  // namespace

namespace {

// The watcher reports a user's port path coming and going in its folder, and nothing for
// other entries there.
TEST(DeviceWatcher, ReportsAUsersPathComingAndGoing) {
  const std::string folder = TestTempPath(".watched");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string link = folder + "/board";
  serial::DeviceWatcher watcher;
  watcher.AddPath(link);
  EXPECT_FALSE(watcher.Changed());
  board::Pty pty;
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), (folder + "/other").c_str()), 0);
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return watcher.Changed(); }));
  EXPECT_FALSE(watcher.Changed());  // said once
  ::unlink((folder + "/other").c_str());
  ::unlink(link.c_str());
  EXPECT_TRUE(WaitUntil([&] { return watcher.Changed(); }));
  ::rmdir(folder.c_str());
}

// One wait, on a thread of its own, for the watch's descriptor and the waiter's wake: each ends
// it by itself, long before its time limit, which only keeps a broken wait from hanging the test.
TEST(DeviceWatcher, ItsHandleAndAWakeEachEndAWait) {
  const std::string folder = TestTempPath(".woken");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  serial::DeviceWatcher watcher;
  watcher.AddPattern(folder + "/board*");
  ASSERT_GE(watcher.Handle(), 0);
  sys::Waiter waiter;
  board::Pty pty;
  for (const bool byTheWatch : {true, false}) {
    SCOPED_TRACE(byTheWatch ? "the watch" : "a wake");
    std::atomic<bool> ended{false};
    std::thread waiting([&] {
      waiter.Wait({watcher.Handle()}, 60000);
      ended = true;
    });
    if (byTheWatch)
      ASSERT_EQ(::symlink(pty.slavePath().c_str(), (folder + "/board0").c_str()), 0);
    else
      waiter.Wake();
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 10000));
    waiting.join();
    EXPECT_EQ(watcher.Changed(), byTheWatch);
  }
  ::unlink((folder + "/board0").c_str());
  ::rmdir(folder.c_str());
}

}  // namespace
