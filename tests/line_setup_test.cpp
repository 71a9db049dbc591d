// The command line's line settings on a port that has just opened, on the test double: a
// rate the codes name goes through them, any other through the layer's rate of its own, and
// one that the adapter refuses ends the run with the adapter's words and the port status.
// The rule itself is the serial layer's (port_open_test.cpp); here, what tarvo-cli says of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/common/line_setup.h"
#include "cli/common/port_open.h"
#include "cli/common/status.h"
#include "serial/fake_serial.h"
#include "support.h"

namespace {

constexpr const char* kRefusal = "the adapter makes no rate above 230400";
constexpr const char* kNoMark = "the device does not take mark or space parity";
constexpr const char* kNoRtsCts = "the device does not take RTS/CTS flow control";

struct SetUpRow {
  const char* name;
  int baud;
  int status;
  std::vector<std::string> calls;
  std::string err;
  // The options past the rate, as typed.
  std::function<void(cli::PortOptions&)> line = [](cli::PortOptions&) {};
};
void PrintTo(const SetUpRow& r, std::ostream* os) {
  *os << r.name;
}

class CliLineSetUp : public ::testing::TestWithParam<SetUpRow> {};

TEST_P(CliLineSetUp, TakesTheRatesPathAndEndsOnARefusalWithItsWords) {
  const SetUpRow& row = GetParam();
  serial::FakeSerial fake;
  std::vector<std::string> trace;
  fake.trace = &trace;
  fake.available = {3};
  fake.refusedRates[250000] = kRefusal;
  // An adapter without mark parity nor RTS/CTS, at 8 data bits.
  fake.refusedModes[*serial::EncodeMode({0, 8, 1, 'M'})] = kNoMark;
  fake.refusedModes[*serial::EncodeMode({0, 8, 1, 'N', serial::Flow::RtsCts})] = kNoRtsCts;
  ASSERT_EQ(fake.SerialOpen(3), serial::kOk);
  cli::PortOptions options;
  options.port = "COM3";
  options.baud = row.baud;
  row.line(options);
  trace.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::SetUpLine(fake, 3, options), row.status);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.err);
  EXPECT_EQ(trace, row.calls);
  EXPECT_EQ(fake.openPort, row.status == cli::kSuccess ? 3 : 0);
}

const std::vector<std::string> kDropLines = {"SerialControlA 3 0", "SerialControlB 3 0"};

std::vector<std::string> Calls(const std::string& setLine, bool closed = false) {
  std::vector<std::string> calls = kDropLines;
  calls.push_back(setLine);
  calls.push_back("SerialFlush 3 2");
  if (closed) calls.insert(calls.end(), {"SerialProbe 3", "SerialClose 3"});
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliLineSetUp,
    ::testing::Values(
        SetUpRow{"ACodedRate", 115200, cli::kSuccess, Calls("SerialSetParams 3 16 3"), ""},
        SetUpRow{"AStandardRatePastTheCodes", 921600, cli::kSuccess,
                 Calls("SerialSetRate 3 921600 3"), ""},
        SetUpRow{
            "ARefusedRate", 250000, cli::kPortFailed, Calls("SerialSetRate 3 250000 3", true),
            std::string("tarvo-cli: the port COM3 does not take 250000 baud: ") + kRefusal + "\n"},
        // A setting past the codes goes through the rate's setter at any rate, and its refusal
        // names the setting, with the rate where no code names it.
        SetUpRow{"ATakenSettingPastTheCodes", 115200, cli::kSuccess,
                 Calls("SerialSetRate 3 115200 35"), "", [](auto& o) { o.parity = "space"; }},
        SetUpRow{
            "ARefusedParity", 9600, cli::kPortFailed, Calls("SerialSetRate 3 9600 19", true),
            std::string("tarvo-cli: the port COM3 does not take mark parity: ") + kNoMark + "\n",
            [](auto& o) { o.parity = "mark"; }},
        SetUpRow{"ARefusedFlowControlAtARateWithoutACode", 921600, cli::kPortFailed,
                 Calls("SerialSetRate 3 921600 131", true),
                 std::string("tarvo-cli: the port COM3 does not take 921600 baud with RTS/CTS "
                             "flow control: ") +
                     kNoRtsCts + "\n",
                 [](auto& o) { o.flow = "rtscts"; }}),
    RowName());

// Every way an opening ends, as the one line a user reads of it.
struct TellRow {
  const char* name;
  std::function<void(serial::FakeSerial&)> setup;
  int status;
  std::string err;
};
void PrintTo(const TellRow& r, std::ostream* os) {
  *os << r.name;
}

class CliOpenings : public ::testing::TestWithParam<TellRow> {};

TEST_P(CliOpenings, SayWhatBecameOfThePort) {
  serial::FakeSerial fake;
  fake.available = {3};
  GetParam().setup(fake);
  cli::PortOptions options;
  options.port = "COM3";
  int port = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cli::OpenNamedPort(fake, options, port), GetParam().status);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().err);
  EXPECT_EQ(port, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CliOpenings,
    ::testing::Values(TellRow{"Opened", [](auto&) {}, cli::kSuccess, ""},
                      TellRow{"LineNotTaken", [](auto& f) { f.paramsResult = serial::kErrFail; },
                              cli::kSuccess,
                              "tarvo-cli: warning: the port COM3 did not take the line settings\n"},
                      TellRow{"DeniedWithTheGroupToJoin",
                              [](auto& f) {
                                f.available.clear();
                                f.refusals[3] = serial::kErrDenied;
                                f.group = "uucp";
                              },
                              cli::kPortFailed,
                              "tarvo-cli: cannot open the port COM3: permission denied; join the "
                              "group uucp (sudo usermod -aG uucp $USER) and log in again\n"}),
    RowName());

}  // namespace
