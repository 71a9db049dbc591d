// The send side of the terminal: the send box's text or a whole file, raw, in one write.
#include <cerrno>
#include <climits>
#include <string>

#include "app/tarvo_dlg.h"
#include "framework/file_io.h"
#include "framework/path.h"
#include "resources/resource.h"
#include "terminal/terminal.h"

bool CTarvoDlg::PassesPortCheck() {
  if (!RequirePortOpen()) return false;
  if (IsPortLost()) {
    MessageBox("串口丢失,请关闭后重新打开", "错误");
    return false;
  }
  return true;
}

void CTarvoDlg::OnBnClickedSendText() {
  if (!PassesPortCheck()) return;
  m_strScratch.clear();
  m_strScratch += GetDlgItemText(IDC_SEND_TEXT_BOX);
  m_serial.SerialWrite(m_nPort, m_strScratch.data(), static_cast<int>(m_strScratch.size()));
}

void CTarvoDlg::OnBnClickedClearSendText() {
  m_strScratch.clear();
  SetDlgItemText(IDC_SEND_TEXT_BOX, "");
}

void CTarvoDlg::OnBnClickedSendFile() {
  if (!PassesPortCheck()) return;
  const auto choice =
      DoFileDialog(term::TerminalFileDialog(fw::FileDialogKind::Open, "串口发送文件选择"));
  if (!choice) return;
  const std::string path = fw::JoinDialogPath(choice->folder, choice->name);

  fw::File file;
  if (int e = file.OpenRead(path)) {
    ReportFileError(fw::FileOp::Open, path, e);
    return;
  }
  const std::int64_t size = file.Size();
  // One write carries the whole file, and a write's count is a signed 32-bit number.
  if (size < 0 || size > INT_MAX) {
    ReportFileError(fw::FileOp::Read, path, size < 0 ? errno : EFBIG);
    return;
  }
  std::string buffer(static_cast<std::size_t>(size), '\0');
  if (file.SeekToStart() != 0 || file.ReadFull(buffer.data(), buffer.size()) != size) {
    ReportFileError(fw::FileOp::Read, path, errno ? errno : EIO);
    return;
  }
  m_serial.SerialWrite(m_nPort, buffer.data(), static_cast<int>(buffer.size()));
}
