// A main window on the headless backend with the serial test double behind it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tarvo_dlg.h"
#include "framework/headless/headless_host.h"
#include "resources/resource.h"
#include "serial/fake_serial.h"

// A headless window on the serial layer `lib`, opened on its port `port` through its port
// list and open button, as a user would. Null when the open failed.
inline std::unique_ptr<CTarvoDlg> OpenWindowOn(serial::SerialLibrary& lib, int port,
                                               bool realTime) {
  fw::headless::Install();
  auto dlg = std::make_unique<CTarvoDlg>(lib);
  dlg->Create();
  auto& host = fw::headless::HeadlessHost::Of(*dlg);
  host.realTime = realTime;
  host.Show();
  for (int i = 0; i < host.ComboCount(IDC_PORT); ++i)
    if (host.ComboItemData(IDC_PORT, i) == port) host.Select(IDC_PORT, i);
  host.Click(IDC_OPEN_PORT);
  if (!dlg->m_bPortOpen) {
    // What the window listed and said, so that a port that would not open tells why.
    std::ostringstream seen;
    seen << "port " << port << " did not open; listed:";
    for (int i = 0; i < host.ComboCount(IDC_PORT); ++i)
      seen << ' ' << host.ComboItemText(IDC_PORT, i) << '=' << host.ComboItemData(IDC_PORT, i);
    for (const auto& m : host.modals) seen << "; said: " << m.text;
    ADD_FAILURE() << seen.str();
    return nullptr;
  }
  return dlg;
}

// The same on the system's serial layer, on a device path.
inline std::unique_ptr<CTarvoDlg> OpenWindowOnDevice(const std::string& path, bool realTime) {
  serial::AddUserPort(path);
  return OpenWindowOn(serial::SystemLibrary(), serial::SystemLibrary().PortByName(path), realTime);
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { fw::headless::Install(); }
  void TearDown() override {
    if (dlg && dlg->IsCreated()) dlg->DestroyWindow();
  }

  // Starts the window with these ports present; the start-up listing runs.
  void Start(std::set<int> ports = {3}) {
    fake.available = std::move(ports);
    dlg = std::make_unique<CTarvoDlg>(fake);
    dlg->Create();
    host = &fw::headless::HeadlessHost::Of(*dlg);
    host->trace = &trace;
    fake.trace = &trace;
    host->Show();
  }

  // Picks the first listed port and presses the open button.
  void OpenPort() {
    host->Select(IDC_PORT, 0);
    host->Click(IDC_OPEN_PORT);
    ASSERT_TRUE(dlg->m_bPortOpen);
    fake.calls.clear();
    trace.clear();
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : host->modals) out.push_back(m.text);
    return out;
  }

  serial::FakeSerial fake;
  std::unique_ptr<CTarvoDlg> dlg;
  fw::headless::HeadlessHost* host = nullptr;
  std::vector<std::string> trace;
};
