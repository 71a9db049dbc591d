// Which boards a station owes a flash, look after look, from the devices a listing gives: the
// cases a station meets in an hour of a production line, without the line.
#include "cli/flash/board_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

using cli::BoardTracker;

// One look: the devices present, as serial::PresentDevices gives them (name, device, entry).
using Look = std::vector<serial::PresentDevice>;

struct TrackerRow {
  const char* name;
  bool owePresent;
  std::vector<Look> looks;  // the first at the start
  // What is owed after the last look, as "port@device", in order.
  std::vector<std::string> owed;
};
void PrintTo(const TrackerRow& r, std::ostream* os) {
  *os << r.name;
}

class Tracker : public ::testing::TestWithParam<TrackerRow> {};

TEST_P(Tracker, OwesEachDeviceOncePerAppearance) {
  BoardTracker tracker;
  const auto at = BoardTracker::Clock::now();
  const auto& looks = GetParam().looks;
  tracker.Start(looks.front(), GetParam().owePresent, at);
  for (std::size_t i = 1; i < looks.size(); ++i) tracker.Look(looks[i], at);
  std::vector<std::string> owed;
  for (const auto& a : tracker.owed()) owed.push_back(a.port + "@" + a.device);
  EXPECT_EQ(owed, GetParam().owed);
}

const serial::PresentDevice kNode{"/dev/ttyUSB0", "d1", "n1", false};
const serial::PresentDevice kNodeAgain{"/dev/ttyUSB0", "d1", "n2", false};  // made anew
const serial::PresentDevice kAlias{"/dev/serial/by-id/x", "d1", "l1", true};
const serial::PresentDevice kAliasAgain{"/dev/serial/by-id/x", "d1", "l2", true};
const serial::PresentDevice kPath{"/dev/serial/by-path/y", "d1", "l3", true};
const serial::PresentDevice kOther{"/dev/ttyUSB1", "d2", "n3", false};

INSTANTIATE_TEST_SUITE_P(
    Rows, Tracker,
    ::testing::Values(
        // The listing's order puts the by-id link first; the node is the name used.
        TrackerRow{
            "TwoNamesInOneLookAreOneBoard", false, {{}, {kAlias, kNode}}, {"/dev/ttyUSB0@d1"}},
        TrackerRow{"TwoLinksAloneTheFirstIsUsed",
                   false,
                   {{}, {kAlias, kPath}},
                   {"/dev/serial/by-id/x@d1"}},
        TrackerRow{"AnAliasAfterItsNodeIsNoBoard",
                   false,
                   {{}, {kNode}, {kNode, kAlias}},
                   {"/dev/ttyUSB0@d1"}},
        TrackerRow{"AnAliasOfAPresentBoardIsNoBoard", false, {{kNode}, {kNode, kAlias}}, {}},
        TrackerRow{"BothPresentAndOwedAreOneBoard", true, {{kAlias, kNode}}, {"/dev/ttyUSB0@d1"}},
        TrackerRow{
            "PulledAndBackUnderTheSameNumber", false, {{kNode}, {}, {kNode}}, {"/dev/ttyUSB0@d1"}},
        TrackerRow{"MadeAnewBetweenTwoLooks",
                   false,
                   {{kNode, kAlias}, {kNodeAgain, kAliasAgain}},
                   {"/dev/ttyUSB0@d1"}},
        // A link left over from before does not make the new node the old board.
        TrackerRow{"ANodeMadeAnewBesideALinkLeftOver",
                   false,
                   {{kNode, kAlias}, {kNodeAgain, kAlias}},
                   {"/dev/ttyUSB0@d1"}},
        TrackerRow{"TheSameEntriesAreTheSameBoard", false, {{kNode, kAlias}, {kNode, kAlias}}, {}},
        TrackerRow{"GoneBeforeItsFlashIsOwedNoMore",
                   false,
                   {{}, {kNode, kOther}, {kOther}},
                   {"/dev/ttyUSB1@d2"}},
        TrackerRow{"OwedUnderANameThatWentTheOtherStays",
                   false,
                   {{}, {kNode, kAlias}, {kAlias}},
                   {"/dev/serial/by-id/x@d1"}},
        TrackerRow{"MadeAnewBeforeItsFlashIsOwedOnce",
                   false,
                   {{}, {kNode}, {kNodeAgain}},
                   {"/dev/ttyUSB0@d1"}}),
    RowName());

}  // namespace
