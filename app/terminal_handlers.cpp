// The terminal's handlers: every tick takes what has arrived and shows it; a whole file goes
// out raw in one write (the send box's text: send_handlers.cpp); the received text is saved
// with its time-stamp trailer.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "system/clock.h"
#include "system/codec.h"
#include "system/file_io.h"
#include "system/path.h"
#include "terminal/hex_rows.h"
#include "terminal/terminal.h"

namespace {

// The file dialog of the send-file and save buttons: text files first, then all files.
fw::FileDialogSettings TerminalFileDialog(fw::FileDialogKind kind, const char* title) {
  fw::FileDialogSettings settings;
  settings.kind = kind;
  settings.title = title;
  settings.filters = {{"Text Files(*.txt)", "*.txt"}, {"ALL Files(*.*)", "*.*"}};
  settings.defaultExt = "txt";
  settings.hideReadOnly = true;
  settings.overwritePrompt = true;
  return settings;
}

}  // namespace

void CTarvoDlg::OnTimer(fw::UINT_PTR nIDEvent) {
  if (nIDEvent == RECEIVE_TIMER_ID && m_bPortOpen == 1 && m_nPort > 0) {
    serial::PortLink link = Link();
    // Every byte waiting, up to a limit: one 1024-byte read a tick takes in at most about
    // 102 KB/s, which a line past 1 M baud outruns until the driver's buffer overflows.
    const term::PollStep step = term::PollDrain(link, m_strResponse, m_strReceived);
    AutoLogReceived(m_strResponse);
    if (step.lost) OnLostPortTick();
    if (!step.lost && !m_strResponse.empty()) {
      m_nReadSinceClear += m_strResponse.size();
      Count(m_strResponse.size(), 0);
      if (m_bOwnView) {
        // Stamped as read: a tick held up by a dialog still dates what it takes.
        m_view.Feed(m_strResponse, m_view.Options().stamps ? m_stampNow() : std::string(),
                    m_strShown, m_shownStyles);
        m_lastDataTick = GetTickCount();
      }
      ShowReceived();
    } else if (!step.lost) {
      if (m_view.RowBegun() &&
          sys::TicksSince(m_lastDataTick, GetTickCount()) >= term::kHexQuietMs) {
        m_view.FlushRow(m_strShown);
        ShowReceived();
      }
      ShowCounters(false);  // the last bytes of a burst, once their time has come
    }
    WatchModemLines(step.lost);
  }
  if (nIDEvent == PORT_WATCH_TIMER_ID) OnPortWatchTick();
  if (nIDEvent == SEND_TIMER_ID) OnSendTimerTick();
  CDialog::OnTimer(nIDEvent);
}

void CTarvoDlg::OnBnClickedClearReceived() {
  m_strReceived.clear();
  m_strShown.clear();
  m_shownStyles.clear();
  m_shownRuns.clear();
  m_view.Clear();
  m_nReadSinceClear = 0;
  // With every option off again the box goes back to the received text itself.
  m_bOwnView = !(m_view.Options() == term::ShowOptions{});
  SetDlgItemText(IDC_RECEIVED, "");
}

void CTarvoDlg::ShowReceived() {
  if (!m_bOwnView) {
    // The box shows the whole received text; only the new tail is handed over, so a
    // tick costs the same after hours of capture as in the first second.
    EditShowGrowingText(IDC_RECEIVED, m_strReceived);
  } else {
    // Only the runs that are new, or the last one, which may have changed or gone, are taken
    // over.
    std::size_t from = std::min(m_shownRuns.size(), m_shownStyles.size());
    if (from > 0) --from;
    m_shownRuns.resize(from);
    for (; from < m_shownStyles.size(); ++from) {
      const term::StyleRun& r = m_shownStyles[from];
      m_shownRuns.push_back({r.offset, r.style.foreground, r.style.background, r.style.bold});
    }
    EditShowGrowingStyledText(IDC_RECEIVED, m_strShown, m_shownRuns);
  }
  EditScrollToEnd(IDC_RECEIVED);
}

term::ShowOptions CTarvoDlg::ShowOptionsChosen() {
  term::ShowOptions options;
  options.hex = IsDlgButtonChecked(IDC_HEX_VIEW);
  options.stamps = IsDlgButtonChecked(IDC_TIME_STAMPS);
  options.colours = IsDlgButtonChecked(IDC_COLOURS);
  const int encoding = ComboGetCurSel(IDC_ENCODING);
  options.encoding = encoding == 1   ? term::ShownEncoding::Utf8
                     : encoding == 2 ? term::ShownEncoding::Raw
                                     : term::ShownEncoding::Gbk;
  return options;
}

void CTarvoDlg::ApplyShowOptions() {
  const term::ShowOptions options = ShowOptionsChosen();
  if (options == m_view.Options()) return;
  if (!m_bOwnView) {
    // The view goes on from what the box shows now.
    m_strShown = m_strReceived;
    m_view.Continue(m_nReadSinceClear);
    m_bOwnView = true;
  }
  const std::size_t before = m_strShown.size();
  m_view.SetOptions(options, m_strShown, m_shownStyles);
  if (m_strShown.size() != before) ShowReceived();
}

void CTarvoDlg::OnBnClickedShowOption() {
  ApplyShowOptions();
}

void CTarvoDlg::OnCbnSelchangeEncoding() {
  ApplyShowOptions();
}

void CTarvoDlg::OnBnClickedClearSendText() {
  m_strScratch.clear();
  SetDlgItemText(IDC_SEND_TEXT_BOX, "");
}

bool CTarvoDlg::ReadFileToSend(const std::string& path, std::string& buffer) {
  sys::File file;
  if (int e = file.OpenRead(path)) {
    ReportFileError(fw::FileOp::Open, path, e);
    return false;
  }
  std::int64_t size = 0;
  if (int e = file.Size(size)) {
    ReportFileError(fw::FileOp::Read, path, e);
    return false;
  }
  // One write carries the whole file, and a write's count is a signed 32-bit number.
  if (size > INT_MAX) {
    ReportFileError(fw::FileOp::Read, path, EFBIG);
    return false;
  }
  buffer.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  int e = file.SeekToStart();
  if (e == 0) e = file.ReadFull(buffer.data(), buffer.size(), got);
  // A file that shrank while it was read is no longer the file that was chosen.
  if (e == 0 && got != buffer.size()) e = EIO;
  if (e) {
    ReportFileError(fw::FileOp::Read, path, e);
    return false;
  }
  return true;
}

void CTarvoDlg::OnBnClickedSendFile() {
  // A protocol chosen beside the button sends by it (transfer_handlers.cpp).
  if (FileProtocolChosen()) {
    SendFileByProtocol();
    return;
  }
  if (!PassesPortCheck()) return;
  const auto choice =
      DoFileDialog(TerminalFileDialog(fw::FileDialogKind::Open, "串口发送文件选择"));
  if (!choice) return;
  const std::string path = sys::JoinDialogPath(choice->folder, choice->name);

  std::string buffer;
  if (!ReadFileToSend(path, buffer)) return;
  // The file goes out from its own buffer: the scratch field keeps only typed text.
  const int written = serial::PortLink(m_serial, m_nPort).Write(buffer);
  Count(0, static_cast<std::size_t>(std::max(written, 0)));
  ShowStatus("已发送 " + std::to_string(std::max(written, 0)) + " 字节: " + sys::PathToText(path));
}

std::optional<std::string> CTarvoDlg::ChooseSavePath() {
  fw::FileDialogSettings settings =
      TerminalFileDialog(fw::FileDialogKind::Save, "串口接收信息保存");
  settings.folder = m_saveFolder;
  const auto choice = DoFileDialog(settings);
  if (!choice) return std::nullopt;
  m_saveFolder = choice->folder;
  return sys::JoinDialogPath(choice->folder, choice->name);
}

void CTarvoDlg::OnBnClickedSaveReceived() {
  if (m_strReceived.empty()) {
    MessageBox("没有数据需要保存", "错误");
    return;
  }
  const auto chosen = ChooseSavePath();
  if (!chosen) return;
  const std::string& path = *chosen;
  // Taken now, after the dialog: what arrived while it was open is saved too.
  const term::SaveError result = term::SaveCaptureNow(path, m_strReceived);
  if (result.error) {
    ReportFileError(result.op, path, result.error, result.link);
    return;
  }
  ShowStatus("已保存 " + std::to_string(result.written) + " 字节到 " + sys::PathToText(path));
}

// What the box shows, stamps and hex rows as they stand, without the trailer: it is the
// box's text, not a capture of the line.
void CTarvoDlg::OnBnClickedSaveShown() {
  if ((m_bOwnView ? m_strShown : m_strReceived).empty()) {
    MessageBox("没有数据需要保存", "错误");
    return;
  }
  const auto chosen = ChooseSavePath();
  if (!chosen) return;
  const std::string& path = *chosen;
  const term::SaveError result =
      term::SaveCapture(path, m_bOwnView ? m_strShown : m_strReceived, std::string_view());
  if (result.error) ReportFileError(result.op, path, result.error);
}
