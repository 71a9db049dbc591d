// The receive side of the terminal: every tick takes what has arrived and shows it.
#include <array>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "terminal/terminal.h"

void CTarvoDlg::OnTimer(fw::UINT_PTR nIDEvent) {
  if (nIDEvent == RECEIVE_TIMER_ID && m_bPortOpen == 1 && m_serial.SerialProbe(m_nPort) >= 0) {
    ReadReceivedChunk();
    if (!m_strResponse.empty()) {
      term::AppendUpToZero(m_strReceived, m_strResponse);
      // The box shows the whole received text; only the new tail is handed over, so a
      // tick costs the same after hours of capture as in the first second.
      EditShowGrowingText(IDC_RECEIVED, m_strReceived);
      EditScrollToEnd(IDC_RECEIVED);
    }
  }
  CDialog::OnTimer(nIDEvent);
}

void CTarvoDlg::ReadReceivedChunk() {
  m_strResponse.clear();
  if (m_nPort <= 0 || m_bPortOpen != 1) return;
  std::array<char, term::kReadChunk> buffer{};
  const int count = m_serial.SerialRead(m_nPort, buffer.data(), term::kReadChunk);
  if (count <= 0) return;
  m_strResponse.append(buffer.data(), static_cast<std::size_t>(count));
}

void CTarvoDlg::OnBnClickedClearReceived() {
  m_strReceived.clear();
  SetDlgItemText(IDC_RECEIVED, "");
}
