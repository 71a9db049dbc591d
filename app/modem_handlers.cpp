// The line's modem controls beside the terminal: the two output lines, a break, and a lamp for
// each of the four input lines, read from the receive tick. A device without modem lines (a
// pseudo-terminal, the virtual board) has them greyed out, with a tip that says why.
#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "system/clock.h"

namespace {

using Lib = serial::SerialLibrary;

constexpr std::string_view kNoModemLinesTip = "该设备没有调制解调器控制线";

struct LampLine {
  int id;
  int bit;
};
constexpr LampLine kLamps[] = {{IDC_CTS_LAMP, Lib::kCts},
                               {IDC_DSR_LAMP, Lib::kDsr},
                               {IDC_DCD_LAMP, Lib::kDcd},
                               {IDC_RI_LAMP, Lib::kRi}};
constexpr int kLineControls[] = {IDC_DTR,      IDC_RTS,      IDC_SEND_BREAK, IDC_CTS_LAMP,
                                 IDC_DSR_LAMP, IDC_DCD_LAMP, IDC_RI_LAMP};

// What the row shows for an answer of the layer: the lines, none on this device, or nothing
// to show (no port, or one gone).
enum class RowState { Lines, NoLines, Off };
RowState StateOf(int lines) {
  if (lines >= 0) return RowState::Lines;
  return lines == serial::kErrNoModemLines ? RowState::NoLines : RowState::Off;
}

}  // namespace

void CTarvoDlg::ModemLinesOpened() {
  // The open dropped both outputs, and the boxes say so.
  CheckDlgButton(IDC_DTR, false);
  CheckDlgButton(IDC_RTS, false);
  ReadModemLines();
}

void CTarvoDlg::ModemLinesClosed() {
  m_bWatchModemLines = false;
  ShowModemLines(serial::kErrArg);
}

void CTarvoDlg::WatchModemLines(bool lost) {
  if (!m_bWatchModemLines) return;
  if (lost) {
    // A lamp of a device that has gone would show a line nobody holds.
    ModemLinesClosed();
    return;
  }
  // One look a period, on whichever tick comes due: under a microsecond of the system's work,
  // though some USB adapters' drivers ask the adapter over the bus, a millisecond or so of
  // waiting.
  if (sys::TicksSince(m_nModemLinesReadAt, GetTickCount()) >= kModemLinesPeriodMs) ReadModemLines();
}

void CTarvoDlg::ReadModemLines() {
  m_nModemLinesReadAt = GetTickCount();
  const int lines = m_serial.SerialModemLines(m_nPort);
  // A device without lines never grows them, and one gone or failing stops the lamps.
  m_bWatchModemLines = lines >= 0;
  ShowModemLines(lines);
}

void CTarvoDlg::ShowModemLines(int lines) {
  if (lines == m_nModemLines) return;
  const RowState state = StateOf(lines);
  if (state != StateOf(m_nModemLines)) {
    for (int id : kLineControls) {
      EnableDlgItem(id, state == RowState::Lines);
      SetDlgItemToolTip(id, state == RowState::NoLines ? kNoModemLinesTip : "");
    }
  }
  for (const LampLine& lamp : kLamps)
    SetLamp(lamp.id, state == RowState::Lines && (lines & lamp.bit) != 0);
  m_nModemLines = lines;
}

void CTarvoDlg::ModemLineRefused(int result) {
  if (result != serial::kErrNoModemLines && result != serial::kErrLost) return;
  m_bWatchModemLines = false;
  ShowModemLines(result);
}

void CTarvoDlg::SetModemLineAsChecked(int box, serial::SerialLibrary::ModemLine line) {
  if (m_bPortOpen != 1) return;
  const bool on = IsDlgButtonChecked(box);
  const int result = m_serial.SerialSetModemLine(m_nPort, line, on);
  if (result == serial::kOk) return;
  // The line stays as it was, and so does its box.
  CheckDlgButton(box, !on);
  ModemLineRefused(result);
}

void CTarvoDlg::OnBnClickedDtr() {
  SetModemLineAsChecked(IDC_DTR, Lib::ModemLine::Dtr);
}

void CTarvoDlg::OnBnClickedRts() {
  SetModemLineAsChecked(IDC_RTS, Lib::ModemLine::Rts);
}

void CTarvoDlg::OnBnClickedSendBreak() {
  if (m_bPortOpen == 1) ModemLineRefused(m_serial.SerialSendBreak(m_nPort));
}
