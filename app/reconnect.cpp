// 自动重连: an open port whose device goes away (a cable pulled, a board reset through its USB)
// is opened again, with the line it had, once the device is back; the session goes on as if
// nothing had happened but a gap. With the box off the loss is told once, and the user
// closes and opens the port by hand.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "serial/port_open.h"
#include "system/clock.h"
#include "system/codec.h"

namespace {

// A device that comes back is told by the layer's device events; this look is for the
// layers that tell none, and for a device that was there but refused (its rights not yet
// set). Slow enough that a board whose adapter resets it at every open is not kept resetting.
constexpr std::uint32_t kReturnLookMs = 1000;

// "HH:MM:SS " in local time, as the lines of the prompt log about the port begin.
std::string ClockNow() {
  std::tm local{};
  if (!sys::LocalTimeNow(local)) return "--:--:-- ";
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace

void CTarvoDlg::NoteOpenedPort(int baud, int mode) {
  // Taken now, while the device is there to tell them.
  m_opened = {baud, mode, m_serial.PortName(m_nPort), m_serial.PortStableName(m_nPort),
              m_serial.PortSerialNumber(m_nPort)};
  m_returnWait = ReturnWait::None;
}

void CTarvoDlg::OnLostPortTick() {
  const bool reconnect = IsDlgButtonChecked(IDC_AUTO_RECONNECT);
  if (reconnect && m_returnWait == ReturnWait::None) {
    // A download or a timed send the loss stopped has said so in its own way already.
    m_returnWait = ReturnWait::Waiting;
    m_returnLookedAt = GetTickCount();
    m_strPrompt += ClockNow() + "串口丢失, 等待重新连接\r\n";
    ShowPrompt();
    return;
  }
  // Switched off while waiting: the port is the user's to close and open again.
  if (!reconnect && m_returnWait == ReturnWait::Waiting) m_returnWait = ReturnWait::None;
  if (m_returnWait == ReturnWait::Waiting || m_bLossTold) return;
  // Said once: the receive box just stops, and a user who only watches it would not know.
  m_bLossTold = true;
  m_strPrompt += kPortLostNotice;
  m_strPrompt += "\r\n";
  ShowPrompt();
}

// The numbers the device may have now: those with its stable name or serial number (an
// adapter plugged into another socket gets another node, and a layer may still name the gone
// one so), then the one under its old name, unless the name was given to another adapter.
// Opening one that is not there touches nothing.
std::vector<int> CTarvoDlg::ReturnCandidates() {
  m_serial.Rescan();
  std::vector<int> found;
  if (!m_opened.stableName.empty() || !m_opened.serialNumber.empty()) {
    std::vector<int> ports;
    if (const auto present = m_serial.PresentPorts()) {
      ports = *present;
    } else {
      for (int n = 1; n <= serial::kMaxPort; ++n) ports.push_back(n);
    }
    for (int n : ports)
      if ((!m_opened.stableName.empty() && m_serial.PortStableName(n) == m_opened.stableName) ||
          (!m_opened.serialNumber.empty() && m_serial.PortSerialNumber(n) == m_opened.serialNumber))
        found.push_back(n);
  }
  const int named = m_serial.PortByName(m_opened.name);
  if (named <= 0 || std::find(found.begin(), found.end(), named) != found.end()) return found;
  const std::string stable = m_serial.PortStableName(named);
  if (m_opened.stableName.empty() || stable.empty() || stable == m_opened.stableName)
    found.push_back(named);
  return found;
}

void CTarvoDlg::WatchForReturn(bool devicesChanged) {
  if (m_returnWait != ReturnWait::Waiting || !IsDlgButtonChecked(IDC_AUTO_RECONNECT)) return;
  const std::uint32_t now = GetTickCount();
  if (!devicesChanged && sys::TicksSince(m_returnLookedAt, now) < kReturnLookMs) return;
  m_returnLookedAt = now;
  for (const int port : ReturnCandidates()) {
    const serial::PortOpening opening =
        serial::OpenPortWithLine(m_serial, port, m_opened.baud, m_opened.mode);
    if (opening.result == serial::PortOpening::Result::RateRefused) {
      // Each try would open the device again and be refused the same way: the user decides.
      m_returnWait = ReturnWait::GivenUp;
      m_bLossTold = true;
      m_strPrompt += ClockNow() + "重新打开 " + sys::Utf8ToGb(m_serial.PortName(port)) +
                     " 失败: " + sys::Utf8ToGb(opening.why) + "\r\n" +
                     std::string(kPortLostNotice) + "\r\n";
      ShowPrompt();
      return;
    }
    // Not there, busy, or its rights not yet set: looked at again later.
    if (opening.open()) {
      Reopened(port);
      return;
    }
  }
}

void CTarvoDlg::Reopened(int port) {
  if (port != m_nPort) {
    // Under another number: the list shows the port in use, so that closing and opening it
    // again by hand opens this one.
    ComboResetContent(IDC_PORT);
    ComboSetCurSel(IDC_PORT, ComboAddString(IDC_PORT, PortItemText(port), port));
  }
  // The receive tick, the counters and the auto log go on as they were.
  m_nPort = port;
  m_returnWait = ReturnWait::None;
  m_bLossTold = false;
  // The open dropped both outputs: those the user had raised are raised again, as the boxes
  // still say, and the lamps are read anew.
  using Line = serial::SerialLibrary::ModemLine;
  for (const auto& [box, line] : {std::pair{IDC_DTR, Line::Dtr}, std::pair{IDC_RTS, Line::Rts}})
    if (IsDlgButtonChecked(box)) SetModemLineAsChecked(box, line);
  ReadModemLines();
  m_strPrompt += ClockNow() + "已重新打开 " + sys::Utf8ToGb(m_serial.PortName(port)) + "\r\n";
  ShowPrompt();
}
