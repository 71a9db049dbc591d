// The auto log: the capture writer of the command line's monitor, fed by the receive tick and
// told in the prompt log. It is opened when its box is checked (at start too, when it was
// left so), which says at once what would keep it from being written, and it stays open
// while ports open and close, so that the file is one run of it until the box is cleared.
#include <string>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "system/codec.h"
#include "system/path.h"
#include "terminal/line_stamp.h"
#include "terminal/terminal.h"

namespace {

std::string Quoted(const std::string& nativePath) {
  return "“" + sys::PathToText(nativePath) + "”";
}

}  // namespace

void CTarvoDlg::TellAutoLog(const term::CaptureEvent& e) {
  std::string& log = m_strPrompt;
  const std::string file = Quoted(m_autoLogFile);
  switch (e.note) {
    case term::CaptureNote::Folder:
      log += "自动记录未能开始 : " + file + "是一个文件夹，请选择一个文件";
      break;
    case term::CaptureNote::Exists:
    case term::CaptureNote::NotCreated:
      log += "自动记录未能开始 : " + fw::FileErrorMessage(fw::FileOp::Create, m_autoLogFile,
                                                          e.error ? e.error : EEXIST, e.link);
      break;
    case term::CaptureNote::Gone:
      log +=
          term::LineStampNow() + "自动记录文件" + file + "已被删除或移走，在原处新建文件继续记录";
      break;
    case term::CaptureNote::WriteFailed:
      log += "自动记录已停止 : " +
             fw::FileErrorMessage(fw::FileOp::Write, m_autoLogFile, e.error, e.link);
      break;
    case term::CaptureNote::NothingReceived:
      log += "自动记录已停止 : 没有收到数据，未写入记录";
      break;
    case term::CaptureNote::Written:
      log += "自动记录已停止 : 文件" + file + "共 " + std::to_string(e.bytes) + " 字节";
      break;
  }
  log += "\r\n";
  ShowPrompt();
}

bool CTarvoDlg::ChooseAutoLogFile() {
  fw::FileDialogSettings settings;
  settings.kind = fw::FileDialogKind::Save;
  settings.title = "自动记录文件选择";
  settings.filters = {{"Log Files(*.log)", "*.log"}, {"ALL Files(*.*)", "*.*"}};
  settings.defaultExt = "log";
  settings.hideReadOnly = true;
  // Received bytes are added to a file that is there: nothing of it is replaced.
  settings.overwritePrompt = false;
  settings.folder = m_saveFolder;
  const auto choice = DoFileDialog(settings);
  if (!choice) return false;
  const std::string path = sys::JoinDialogPath(choice->folder, choice->name);
  if (path == m_autoLogFile) return true;
  // The log runs on in the new file; the old one is ended as the box's clearing ends it.
  const bool running = m_autoLog != nullptr;
  StopAutoLog();
  m_autoLogFile = path;
  SetDlgItemText(IDC_AUTO_LOG_PATH, sys::PathToText(path));
  if (running) StartAutoLog();
  return true;
}

void CTarvoDlg::StartAutoLog() {
  if (m_autoLog || m_autoLogFile.empty()) return;
  term::CaptureClock clock{[this] { return GetTickCount(); }, term::CaptureTrailerNow};
  m_autoLog = std::make_unique<term::CaptureWriter>(
      m_autoLogFile, IsDlgButtonChecked(IDC_AUTO_LOG_STAMPS), std::move(clock),
      [this](const term::CaptureEvent& e) { TellAutoLog(e); });
  if (!m_autoLog->Open(/*append=*/true, /*overwrite=*/false)) {
    m_autoLog.reset();
    CheckDlgButton(IDC_AUTO_LOG, false);
    return;
  }
  CheckDlgButton(IDC_AUTO_LOG, true);
  m_strPrompt += "自动记录开始 : " + Quoted(m_autoLogFile) + "\r\n";
  ShowPrompt();
}

void CTarvoDlg::StopAutoLog() {
  if (!m_autoLog) return;
  m_autoLog->Finish();
  m_autoLog.reset();
}

void CTarvoDlg::OnBnClickedAutoLog() {
  if (!IsDlgButtonChecked(IDC_AUTO_LOG)) {
    StopAutoLog();
    return;
  }
  // Checked before a file was named: the file is asked for now, and without one the box
  // goes back.
  if (m_autoLogFile.empty() && !ChooseAutoLogFile()) {
    CheckDlgButton(IDC_AUTO_LOG, false);
    return;
  }
  StartAutoLog();
}

void CTarvoDlg::OnBnClickedAutoLogStamps() {
  if (m_autoLog) m_autoLog->SetStamped(IsDlgButtonChecked(IDC_AUTO_LOG_STAMPS));
}

void CTarvoDlg::OnBnClickedChooseAutoLog() {
  ChooseAutoLogFile();
}

void CTarvoDlg::AutoLogReceived(std::string_view chunk) {
  if (!m_autoLog) return;
  if (!chunk.empty())
    m_autoLog->Add(chunk, IsDlgButtonChecked(IDC_AUTO_LOG_STAMPS) ? term::LineStampNow() : "");
  TickAutoLog(false);
}

void CTarvoDlg::AutoLogFlush() {
  TickAutoLog(true);
}

void CTarvoDlg::TickAutoLog(bool force) {
  if (!m_autoLog || m_autoLog->Tick(force)) return;
  // Said by the writer; the box shows that nothing more is written.
  m_autoLog.reset();
  CheckDlgButton(IDC_AUTO_LOG, false);
}
