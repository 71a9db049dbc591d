// Listing the ports, opening and closing the connection.
#include "app/tarvo_dlg.h"
#include "resources/resource.h"

namespace {
constexpr const char* kCaptionNotice = "提示";
constexpr const char* kOpenText = "打开串口";
constexpr const char* kCloseText = "关闭串口";
constexpr int kSettingLists[] = {IDC_PORT, IDC_BAUD, IDC_DATA_BITS, IDC_PARITY, IDC_STOP_BITS};
}  // namespace

void CTarvoDlg::OnCbnSetfocusPort() {
  ComboResetContent(IDC_PORT);
  m_serial.Rescan();
  // Every number is tried, 0 to 254; a port that opens is closed again at once and
  // listed. The number travels with the item: the shown name is only for the user.
  for (int n = 0; n <= serial::kMaxPort; ++n) {
    // Opening is the test for listing, so a port that is present but refuses to open is left out.
    if (m_serial.SerialOpen(n) != 0) continue;
    m_serial.SerialClose(n);
    ComboAddString(IDC_PORT, m_serial.PortName(n), n);
  }
  // With an empty list there is nothing to open, so the button stays disabled until a later refill
  // finds a port.
  EnableDlgItem(IDC_OPEN_PORT, ComboGetCount(IDC_PORT) > 0);
}

// One button both opens and closes, and m_bPortOpen decides which. The open path sets the flag
// only at its end, and its early returns leave it false, so the next click tries to open again.
void CTarvoDlg::OnBnClickedOpenPort() {
  if (m_bPortOpen == 1) {
    // A port that no longer answers its probe is not closed here, yet the window still returns to
    // its closed state.
    serial::CloseUnlessLost(m_serial, m_nPort);
    m_nPort = 0;
    SetDlgItemText(IDC_OPEN_PORT, kOpenText);
    for (int id : {IDC_BAUD, IDC_DATA_BITS, IDC_PARITY, IDC_STOP_BITS, IDC_PORT})
      EnableDlgItem(id, true);
    m_bPortOpen = false;
    return;
  }

  struct Check {
    bool failed;
    const char* message;
  };
  // All five conditions are evaluated here, before the loop. Only the first failure in this order
  // is reported, so the user sees one message per click.
  const Check checks[] = {
      {GetDlgItemText(IDC_PORT).empty(), "串口未选择"},
      {ComboGetCurSel(IDC_BAUD) < 0, "波特率未选择"},
      {ComboGetCurSel(IDC_STOP_BITS) < 0, "停止位未选择"},
      {ComboGetCurSel(IDC_PARITY) < 0, "校验方式未选择"},
      {ComboGetCurSel(IDC_DATA_BITS) < 0, "数据长度未选择"},
  };
  for (const auto& check : checks) {
    if (!check.failed) continue;
    MessageBox(check.message, kCaptionNotice);
    m_bPortOpen = false;
    return;
  }

  // The number comes from the item's data, not its position: if only ports 3 and 7 were listed,
  // selection 1 means port 7.
  m_nPort = static_cast<int>(ComboGetItemData(IDC_PORT, ComboGetCurSel(IDC_PORT)));
  // The selection indexes the code table directly, as do the three below, so each list must keep
  // its table's order. The checks above have ruled out -1.
  m_nBaudCode = serial::kBaudCodes[ComboGetCurSel(IDC_BAUD)].code;
  m_nStopBitsCode = serial::kStopBitsCodes[ComboGetCurSel(IDC_STOP_BITS)];
  m_nDataBitsCode = serial::kDataBitsCodes[ComboGetCurSel(IDC_DATA_BITS)];
  m_nParityCode = serial::kParityCodes[ComboGetCurSel(IDC_PARITY)];
  const int mode = m_nParityCode | m_nStopBitsCode | m_nDataBitsCode;

  if (m_serial.SerialOpen(m_nPort) != 0) {
    MessageBox("串口打开失败", kCaptionNotice);
    m_bPortOpen = false;
    // 0 stands for no port, and CloseUnlessLost ignores it.
    m_nPort = 0;
    return;
  }
  serial::ConfigureOpenedPort(m_serial, m_nPort, m_nBaudCode, mode);

  SetDlgItemText(IDC_OPEN_PORT, kCloseText);
  // The port and its settings stay locked while connected; the close branch enables the same five
  // controls again.
  for (int id : kSettingLists) EnableDlgItem(id, false);
  m_bPortOpen = true;
}

void CTarvoDlg::ClosePortAtShutdown() {
  if (m_bPortOpen == 1) serial::CloseUnlessLost(m_serial, m_nPort);
}

bool CTarvoDlg::IsPortLost() {
  // The flag is tested first, so nothing is probed while no port is open. This only reports a
  // loss: the flag and the port number stay as they are.
  return m_bPortOpen == 1 && m_serial.SerialProbe(m_nPort) < 0;
}
