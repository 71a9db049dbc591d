// Opening a port and setting its line, the one rule the window and the command line share, on
// the test double: the setter each rate goes through, what a refusal undoes, and the reason
// the user is given, with the group to join where the refusal is the user's rights.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "serial/fake_serial.h"
#include "serial/port_open.h"
#include "support.h"

namespace {

using Result = serial::PortOpening::Result;

constexpr const char* kRefusal = "the adapter makes no rate above 230400";
constexpr int k8N1 = 3;

struct OpeningRow {
  const char* name;
  int baud;
  std::function<void(serial::FakeSerial&)> setup;
  Result result;
  int error;
  std::string reason;
  std::vector<std::string> calls;
  std::string group = "";  // as the outcome names it
  std::string why = "";
};
void PrintTo(const OpeningRow& r, std::ostream* os) {
  *os << r.name;
}

// What follows the line's setting: nothing, the port closed again, or the port found lost and
// left to the layer.
enum class Then { Kept, Closed, FoundLost };

std::vector<std::string> Opened(const std::string& setLine, Then then = Then::Kept) {
  std::vector<std::string> calls = {"SerialOpen 3", "SerialControlA 3 0", "SerialControlB 3 0",
                                    setLine, "SerialFlush 3 2"};
  if (then != Then::Kept) calls.push_back("SerialProbe 3");
  if (then == Then::Closed) calls.push_back("SerialClose 3");
  return calls;
}

void Refuse(serial::FakeSerial& fake, int error) {
  fake.available.clear();
  fake.refusals[3] = error;
}

class PortOpenings : public ::testing::TestWithParam<OpeningRow> {};

TEST_P(PortOpenings, TakeTheRatesSetterAndGiveTheReasonOfARefusal) {
  const OpeningRow& row = GetParam();
  serial::FakeSerial fake;
  std::vector<std::string> trace;
  fake.trace = &trace;
  fake.available = {3};
  fake.refusedRates[250000] = kRefusal;
  if (row.setup) row.setup(fake);
  const serial::PortOpening opening = serial::OpenPortWithLine(fake, 3, row.baud, k8N1);
  EXPECT_EQ(opening.result, row.result);
  EXPECT_EQ(opening.open(), row.result == Result::Open || row.result == Result::LineNotTaken);
  EXPECT_EQ(opening.port, 3);
  EXPECT_EQ(opening.error, row.error);
  EXPECT_EQ(opening.reason, row.reason);
  EXPECT_EQ(opening.group, row.group);
  EXPECT_EQ(opening.why, row.why);
  EXPECT_EQ(trace, row.calls);
  // Whatever was refused is not left open.
  EXPECT_EQ(fake.openPort, opening.open() ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortOpenings,
    ::testing::Values(
        OpeningRow{"ACodedRate", 115200, nullptr, Result::Open, serial::kOk, "",
                   Opened("SerialSetParams 3 16 3")},
        // The port may work all the same: it stays open, and the caller decides what to say.
        OpeningRow{"ACodedRateNotTaken", 9600, [](auto& f) { f.paramsResult = serial::kErrFail; },
                   Result::LineNotTaken, serial::kErrFail, "", Opened("SerialSetParams 3 12 3")},
        OpeningRow{"AStandardRatePastTheCodes", 921600, nullptr, Result::Open, serial::kOk, "",
                   Opened("SerialSetRate 3 921600 3")},
        OpeningRow{"ARefusedRate", 250000, nullptr, Result::RateRefused, serial::kErrFail, kRefusal,
                   Opened("SerialSetRate 3 250000 3", Then::Closed), "", kRefusal},
        // The device went away meanwhile: it is left to the layer, and no words came.
        OpeningRow{"ARateRefusedByADeviceThatWentAway", 250000,
                   [](auto& f) {
                     f.refusedRates[250000] = "";
                     f.probeResult = serial::kErrLost;
                   },
                   Result::RateRefused, serial::kErrFail, "the device did not answer",
                   Opened("SerialSetRate 3 250000 3", Then::FoundLost), "", ""},
        OpeningRow{"DeniedWithAGroup",
                   115200,
                   [](auto& f) {
                     Refuse(f, serial::kErrDenied);
                     f.group = "dialout";
                   },
                   Result::Refused,
                   serial::kErrDenied,
                   "permission denied; join the group dialout (sudo usermod -aG dialout $USER) "
                   "and log in again",
                   {"SerialOpen 3"},
                   "dialout"},
        OpeningRow{"DeniedWithoutAGroup",
                   115200,
                   [](auto& f) { Refuse(f, serial::kErrDenied); },
                   Result::Refused,
                   serial::kErrDenied,
                   "permission denied",
                   {"SerialOpen 3"}},
        // The group is named only where it is the fix.
        OpeningRow{"BusyWithItsHolder",
                   115200,
                   [](auto& f) {
                     Refuse(f, serial::kErrBusy);
                     f.group = "dialout";
                     // No process has this number: it is above the largest Linux gives and
                     // no multiple of four, as Windows' are.
                     f.holder = 4194305;
                   },
                   Result::Refused,
                   serial::kErrBusy,
                   "it is in use by another program (process 4194305)",
                   {"SerialOpen 3"}},
        OpeningRow{"BusyWithoutAKnownHolder",
                   115200,
                   [](auto& f) { Refuse(f, serial::kErrBusy); },
                   Result::Refused,
                   serial::kErrBusy,
                   "it is in use by another program",
                   {"SerialOpen 3"}},
        OpeningRow{"NoDevice",
                   115200,
                   [](auto& f) { Refuse(f, serial::kErrNoDevice); },
                   Result::Refused,
                   serial::kErrNoDevice,
                   "no serial device answers there",
                   {"SerialOpen 3"}},
        OpeningRow{"NoSuchPort",
                   115200,
                   [](auto& f) { Refuse(f, serial::kErrArg); },
                   Result::Refused,
                   serial::kErrArg,
                   "no such port",
                   {"SerialOpen 3"}}),
    RowName());

// A name the layer does not know is refused as no such port, without an open.
TEST(PortOpeningByName, AnUnknownNameIsNoSuchPort) {
  serial::FakeSerial fake;
  fake.available = {3};
  const serial::PortOpening opening = serial::OpenNamedPortWithLine(fake, "COM300", 115200, k8N1);
  EXPECT_EQ(opening.result, Result::Refused);
  EXPECT_EQ(opening.port, 0);
  EXPECT_EQ(opening.reason, "no such port");
  EXPECT_EQ(fake.CountOf("SerialOpen"), 0);
}

// A device that has only just appeared refuses for a moment; within the grace it is tried
// again until it opens. Without a grace, or for a refusal that is no passing one, the first
// answer is the last.
struct GraceRow {
  const char* name;
  int refusal;   // what the first opens answer
  int refusals;  // how many of them before the device settles
  int graceMs;
  Result result;
  int opens;  // how many opens it takes
};
void PrintTo(const GraceRow& r, std::ostream* os) {
  *os << r.name;
}

class PortOpeningGrace : public ::testing::TestWithParam<GraceRow> {};

TEST_P(PortOpeningGrace, TriesAPassingRefusalAgainWhileTheGraceLasts) {
  const GraceRow& row = GetParam();
  serial::FakeSerial fake;
  Refuse(fake, row.refusal);
  int opens = 0;
  fake.onOpen = [&](int) {
    if (++opens > row.refusals) fake.available = {3};
  };
  // The grace is long enough never to run out on a loaded machine: the rows that end early
  // end by the rule, not by the clock.
  const serial::PortOpening opening =
      serial::OpenNamedPortWithLine(fake, "COM3", 115200, k8N1, row.graceMs);
  EXPECT_EQ(opening.result, row.result);
  EXPECT_EQ(fake.CountOf("SerialOpen"), row.opens);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PortOpeningGrace,
    ::testing::Values(
        GraceRow{"DeniedUntilItsGroupIsSet", serial::kErrDenied, 2, 60'000, Result::Open, 3},
        GraceRow{"BusyWhileAnotherProgramProbesIt", serial::kErrBusy, 1, 60'000, Result::Open, 2},
        GraceRow{"NoGrace", serial::kErrDenied, 1, 0, Result::Refused, 1},
        GraceRow{"AFailureIsNoPassingRefusal", serial::kErrFail, 1, 60'000, Result::Refused, 1}),
    RowName());

}  // namespace
