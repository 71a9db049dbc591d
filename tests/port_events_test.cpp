// Ports coming, going and hanging. A port found lost is let go by the serial layer, whichever call
// found it: its user's port check keeps saying lost, and once the device is back the port is listed
// and opens again without a close in between (the window's close skips a lost port, and a
// reconnecting monitor only opens). One table of causes, run on the test double and the system's
// layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lost_port_rig.h"
#include "serial/fake_serial.h"
#include "serial/port.h"
#include "wait_until.h"

namespace {

enum class Cause { Read, Write, Probe };
struct CauseRow {
  const char* name;
  Cause cause;
};
void PrintTo(const CauseRow& row, std::ostream* os) {
  *os << row.name;
}
const CauseRow kCauses[] = {
    {"ReadFails", Cause::Read}, {"WriteFails", Cause::Write}, {"ProbeFails", Cause::Probe}};

int Use(serial::SerialLibrary& lib, int port, Cause cause) {
  char buffer[64];
  switch (cause) {
    case Cause::Read:
      return lib.SerialRead(port, buffer, sizeof buffer);
    case Cause::Write:
      return lib.SerialWrite(port, "x", 1);
    case Cause::Probe:
      return lib.SerialProbe(port);
  }
  return 0;
}

void CheckLetGo(LossRig& rig, Cause cause) {
  serial::SerialLibrary& lib = rig.Layer();
  const int port = rig.Port();
  ASSERT_GT(port, 0);
  // A new pseudo-terminal may take the number of one that an exiting process of another test
  // still holds, which counts as busy until that process is gone.
  ASSERT_TRUE(WaitUntil([&] { return lib.SerialOpen(port) == serial::kOk; }, 10000));
  rig.Remove();
  // A system may take a moment to show a removal: the call is made until it tells.
  EXPECT_TRUE(WaitUntil([&] { return Use(lib, port, cause) == serial::kErrLost; }, 10000));
  EXPECT_EQ(lib.SerialProbe(port), serial::kErrLost) << "lost for its user until closed";

  rig.Restore();
  std::vector<int> listed;
  EXPECT_TRUE(WaitUntil(
      [&] {
        listed = serial::ListOpenablePorts(lib);
        return std::find(listed.begin(), listed.end(), port) != listed.end();
      },
      10000))
      << "the port is not listed again";
  EXPECT_EQ(lib.SerialOpen(port), serial::kOk);
  EXPECT_EQ(lib.SerialProbe(port), serial::kOk);
  lib.SerialClose(port);
}

class FakeLossRig : public LossRig {
 public:
  FakeLossRig() { fake_.available = {3}; }
  serial::SerialLibrary& Layer() override { return fake_; }
  int Port() override { return 3; }
  void Remove() override { fake_.probeResult = serial::kErrLost; }
  void Restore() override { fake_.probeResult = serial::kOk; }

 private:
  serial::FakeSerial fake_;
};

class LostPort : public ::testing::TestWithParam<CauseRow> {};

TEST_P(LostPort, IsLetGoOnTheTestDouble) {
  FakeLossRig rig;
  CheckLetGo(rig, GetParam().cause);
}

TEST_P(LostPort, IsLetGoOnTheSystemsLayer) {
  std::string why;
  std::unique_ptr<LossRig> rig = SystemLossRig(why);
  if (!rig) GTEST_SKIP() << why;
  CheckLetGo(*rig, GetParam().cause);
}

INSTANTIATE_TEST_SUITE_P(Causes, LostPort, ::testing::ValuesIn(kCauses),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver that never returns from an open (a Bluetooth port whose far end is away) costs a
// listing its deadline; the other ports answer as they are.
TEST(ListingOpens, AnOpenThatHangsIsLeftOutAndTheOthersAnswer) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  const auto open = [released](int port) {
    if (port == 9) released.wait();
    return port == 4 ? serial::kErrBusy : serial::kOk;
  };
  EXPECT_EQ(serial::OpenAllWithDeadline({3, 4, 9}, open, 100),
            (std::vector<int>{serial::kOk, serial::kErrBusy, serial::kErrStalled}));
  release->set_value();  // the hung open ends later on its own thread, harmlessly
  EXPECT_EQ(serial::OpenAllWithDeadline({}, open, 100), std::vector<int>{});
}

}  // namespace
