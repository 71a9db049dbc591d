// The line's modem controls on the test double: the output lines and the break reach the layer
// in order, the lamps follow the input lines on the headless clock, and a port closed or lost
// leaves the row dark and greyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace {

using Lib = serial::SerialLibrary;

constexpr int kRow[] = {IDC_DTR,      IDC_RTS,      IDC_SEND_BREAK, IDC_CTS_LAMP,
                        IDC_DSR_LAMP, IDC_DCD_LAMP, IDC_RI_LAMP};

class ModemLinesTest : public DialogTest {
 protected:
  // The lit lamps, as the layer's bits.
  int Lit() {
    int lit = 0;
    for (auto [id, bit] : {std::pair{IDC_CTS_LAMP, Lib::kCts}, std::pair{IDC_DSR_LAMP, Lib::kDsr},
                           std::pair{IDC_DCD_LAMP, Lib::kDcd}, std::pair{IDC_RI_LAMP, Lib::kRi}})
      if (host->Ctl(id).lit) lit |= bit;
    return lit;
  }
  void ExpectRowOff() {
    EXPECT_EQ(Lit(), 0);
    for (int id : kRow) EXPECT_FALSE(host->IsEnabled(id)) << id;
  }
  // The calls that drive the output lines.
  std::vector<std::string> LineCalls() const {
    std::vector<std::string> out;
    for (const std::string& call : trace)
      for (const char* op :
           {"SerialSetModemLine", "SerialSendBreak", "SerialControlA", "SerialControlB"})
        if (call.starts_with(op)) out.push_back(call);
    return out;
  }
};

TEST_F(ModemLinesTest, TheBoxesAndTheBreakReachTheLineInOrderAndEveryOpenDropsTheLines) {
  Start();
  ExpectRowOff();
  OpenPort();
  for (int id : kRow) EXPECT_TRUE(host->IsEnabled(id)) << id;
  EXPECT_FALSE(host->IsChecked(IDC_DTR));
  EXPECT_FALSE(host->IsChecked(IDC_RTS));
  for (int id : {IDC_DTR, IDC_RTS, IDC_SEND_BREAK, IDC_DTR, IDC_RTS, IDC_RTS}) host->Click(id);
  EXPECT_EQ(LineCalls(),
            (std::vector<std::string>{"SerialSetModemLine 3 0 1", "SerialSetModemLine 3 1 1",
                                      "SerialSendBreak 3 0", "SerialSetModemLine 3 0 0",
                                      "SerialSetModemLine 3 1 0", "SerialSetModemLine 3 1 1"}));
  EXPECT_FALSE(host->IsChecked(IDC_DTR));
  EXPECT_TRUE(host->IsChecked(IDC_RTS));

  host->Click(IDC_OPEN_PORT);
  ExpectRowOff();
  trace.clear();
  host->Click(IDC_OPEN_PORT);  // the same port again: both lines dropped, the boxes with them
  EXPECT_EQ(LineCalls(), (std::vector<std::string>{"SerialControlA 3 0", "SerialControlB 3 0"}));
  EXPECT_FALSE(host->IsChecked(IDC_RTS));
}

TEST_F(ModemLinesTest, TheLampsFollowTheInputLinesWithinAPeriodAndGoDarkAtTheClose) {
  Start();
  fake.modemInputs = Lib::kCts | Lib::kDcd;
  OpenPort();
  EXPECT_EQ(Lit(), Lib::kCts | Lib::kDcd);  // from the open on
  for (int inputs :
       {0, Lib::kDsr, Lib::kRi, Lib::kCts | Lib::kDsr | Lib::kDcd | Lib::kRi, Lib::kDcd}) {
    fake.modemInputs = inputs;
    host->Advance(kModemLinesPeriodMs);
    EXPECT_EQ(Lit(), inputs);
  }
  // Looked at once a period, not at every receive tick.
  fake.calls.clear();
  host->Advance(1000);
  EXPECT_EQ(fake.CountOf("SerialModemLines"), static_cast<int>(1000 / kModemLinesPeriodMs));

  host->Click(IDC_OPEN_PORT);
  ExpectRowOff();
  fake.calls.clear();
  host->Advance(1000);
  EXPECT_EQ(fake.CountOf("SerialModemLines"), 0);
}

TEST_F(ModemLinesTest, ALostPortStopsTheLamps) {
  Start();
  fake.modemInputs = Lib::kCts | Lib::kDsr;
  OpenPort();
  fake.probeResult = serial::kErrLost;
  host->Advance(kReceiveTimerPeriodMs);
  ExpectRowOff();
  fake.calls.clear();
  host->Advance(1000);
  EXPECT_EQ(fake.CountOf("SerialModemLines"), 0);
  EXPECT_TRUE(dlg->m_bPortOpen);  // open until the user closes it, as ever
}

}  // namespace
