// Saving the received text with its time-stamp trailer.
#include "app/tarvo_dlg.h"
#include "framework/path.h"
#include "resources/resource.h"
#include "terminal/terminal.h"

void CTarvoDlg::OnBnClickedSaveReceived() {
  if (m_strReceived.empty()) {
    MessageBox("没有数据需要保存", "错误");
    return;
  }
  const auto choice =
      DoFileDialog(term::TerminalFileDialog(fw::FileDialogKind::Save, "串口接收信息保存"));
  if (!choice) return;
  const std::string path = fw::JoinDialogPath(choice->folder, choice->name);
  // Taken now, after the dialog: what arrived while it was open is saved too.
  const term::SaveError result = term::SaveCapture(path, m_strReceived, term::CaptureTrailerNow());
  if (result.error) ReportFileError(result.op, path, result.error);
}
