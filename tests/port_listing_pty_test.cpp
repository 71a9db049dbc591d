// The window's port list on the system's serial layer, with a pseudo-terminal that another
// program holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/pty.h"
#include "device_holder.h"
#include "dialog_fixture.h"

namespace {

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A port held elsewhere is left out of the list, and the prompt log names the holding process
// and the program it runs, once: not again at the next listing while nothing changed.
TEST(PortListingPty, AHeldPortIsLeftOutAndItsHolderSaidOnce) {
  board::Pty free, held;
  const DeviceHolder holder(held.slavePath());
  serial::AddUserPort(free.slavePath());
  serial::AddUserPort(held.slavePath());
  fw::headless::Install();
  auto dlg = std::make_unique<CTarvoDlg>(serial::SystemLibrary());
  dlg->Create();
  auto& host = fw::headless::HeadlessHost::Of(*dlg);
  host.Show();
  const std::string says = "串口 " + held.slavePath() + " 被进程 " + std::to_string(holder.pid()) +
                           " (sleep) 占用,未列出\r\n";
  for (int listing = 0; listing < 2; ++listing) {
    SCOPED_TRACE(listing);
    if (listing > 0) host.DropDown(IDC_PORT);
    EXPECT_EQ(CountOf(host.GetText(IDC_PROMPT), says), 1u) << host.GetText(IDC_PROMPT);
    bool freeListed = false, heldListed = false;
    for (int i = 0; i < host.ComboCount(IDC_PORT); ++i) {
      freeListed |= host.ComboItemText(IDC_PORT, i) == free.slavePath();
      heldListed |= host.ComboItemText(IDC_PORT, i) == held.slavePath();
    }
    EXPECT_TRUE(freeListed);
    EXPECT_FALSE(heldListed);
  }
  dlg->DestroyWindow();
}

}  // namespace
