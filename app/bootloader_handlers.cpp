// The bootloader's handlers: the four command buttons, the choice of the firmware image,
// and the download button wired to the download unit.
#include "app/tarvo_dlg.h"
#include "bootloader/commands.h"
#include "bootloader/download.h"
#include "resources/resource.h"
#include "system/codec.h"
#include "system/path.h"

namespace {

class DialogDownloadHost : public boot::DownloadHost {
 public:
  explicit DialogDownloadHost(CTarvoDlg& dlg) : dlg_(dlg) {}
  void AppendLog(std::string_view text) override { dlg_.m_strPrompt.append(text); }
  void ShowLog() override { dlg_.ShowPrompt(); }
  void SetProgress(const boot::Progress& progress) override {
    dlg_.ProgressSetPos(IDC_PROGRESS, progress.position);
    dlg_.SetTaskbarProgress(fw::TaskbarState::Normal,
                            static_cast<std::uint64_t>(progress.acknowledged),
                            static_cast<std::uint64_t>(progress.total));
  }
  // The bar moves while the board is given its ten seconds, so the window never looks idle.
  void ShowWaiting(bool waiting) override {
    dlg_.ProgressSetBusy(IDC_PROGRESS, waiting);
    if (waiting) dlg_.SetTaskbarProgress(fw::TaskbarState::Busy);
  }
  void StopReceiveTimer() override { dlg_.KillTimer(RECEIVE_TIMER_ID); }
  void StartReceiveTimer() override { dlg_.SetTimer(RECEIVE_TIMER_ID, kReceiveTimerPeriodMs); }
  // The window stays painted through every pause; clicks wait for the run's end.
  void Sleep(std::uint32_t ms) override { dlg_.Sleep(ms); }
  std::uint32_t TickCount() override { return dlg_.GetTickCount(); }

 private:
  CTarvoDlg& dlg_;
};

// The window's own word after a silent board: the command line says as much on standard
// error, and its log stays the run's alone.
constexpr std::string_view kNoAnswerHint =
    "未收到开发板的任何应答: 请检查串口设置与接线,以及开发板是否正在运行能响应 iap 指令的程序\r\n";

void AppendCurrentPath(std::string& log, const std::string& path) {
  // The path is an argument of the line, never its format.
  log += "当前文件路径为 : ";
  log += path;
  log += "\r\n";
}

}  // namespace

void CTarvoDlg::SendBootloaderCommand(const boot::Command& command) {
  serial::PortLink link = Link();
  m_strPrompt.append(boot::SendCommand(link, command).logLine);
  ShowPrompt();
}

void CTarvoDlg::OnBnClickedJumpToIap() {
  if (PassesPortCheck()) SendBootloaderCommand(boot::kJumpToIap);
}

void CTarvoDlg::OnBnClickedJumpToApp() {
  if (PassesPortCheck()) SendBootloaderCommand(boot::kJumpToApp);
}

void CTarvoDlg::OnBnClickedSetAppFlag() {
  if (PassesPortCheck()) SendBootloaderCommand(boot::kSetAppFlag);
}

void CTarvoDlg::OnBnClickedClearAppFlag() {
  if (PassesPortCheck()) SendBootloaderCommand(boot::kClearAppFlag);
}

void CTarvoDlg::OnBnClickedChooseFirmware() {
  fw::FileDialogSettings settings;
  settings.kind = fw::FileDialogKind::Open;
  settings.title = "选择串口IAP文件";
  // Every format the download takes first, since it converts HEX and S-record files; the
  // raw images alone next; then anything, which is sent raw.
  settings.filters = {{"固件文件 (*.bin;*.hex;*.ihex;*.s19;*.s28;*.s37;*.srec)",
                       "*.bin;*.hex;*.ihex;*.s19;*.s28;*.s37;*.srec"},
                      {"bin Files(*.bin)", "*.bin"},
                      {"ALL Files(*.*)", "*.*"}};
  settings.defaultExt = "bin";
  settings.hideReadOnly = true;
  settings.folder = m_firmwareFolder;
  const auto choice = DoFileDialog(settings);
  if (choice) {
    m_firmwareFolder = choice->folder;
    m_firmwareFile = sys::JoinDialogPath(choice->folder, choice->name);
    m_bFileChosen = true;
    m_strFirmwarePath = sys::PathToText(m_firmwareFile);
    SetDlgItemText(IDC_FIRMWARE_PATH, m_strFirmwarePath);
    m_strPrompt += "选中bin文件\r\n";
    AppendCurrentPath(m_strPrompt, m_strFirmwarePath);
  } else {
    m_strPrompt += "取消bin文件选择\r\n";
    if (m_bFileChosen == 1) AppendCurrentPath(m_strPrompt, m_strFirmwarePath);
  }
  ShowPrompt();
}

void CTarvoDlg::OnBnClickedStartDownload() {
  if (m_bFileChosen == 0) {
    MessageBox("请先选择文件", "错误");
    return;
  }
  if (!PassesPortCheck()) return;
  // Taken whole now, before a byte goes out: what was checked is what is sent, whatever
  // happens to the file meanwhile.
  const boot::ImageLoad image = boot::LoadImage(m_firmwareFile);
  DialogDownloadHost host(*this);
  // The answer to "iap_down" lands in the response field, each packet in the scratch field.
  serial::PortLink link = Link();
  boot::DownloadJob job{link, image, &m_strResponse};
  job.pace.pace = m_bAckPace ? boot::Pace::Ack : boot::Pace::Fixed;
  const boot::Outcome outcome = boot::RunDownload(job, host);
  // A failure stays red on the task bar until the next run; a success leaves it plain.
  if (outcome == boot::Outcome::Success)
    SetTaskbarProgress(fw::TaskbarState::None);
  else
    SetTaskbarProgress(fw::TaskbarState::Error, 1, 1);
  if (outcome == boot::Outcome::NoAnswer) {
    m_strPrompt += kNoAnswerHint;
    ShowPrompt();
  }
  // The run's own line has told the loss: the receive tick does not tell it again.
  if (outcome == boot::Outcome::PortLost) m_bLossTold = true;
}

void CTarvoDlg::OnAckPace() {
  m_bAckPace = !m_bAckPace;
  m_bAckPaceKept = m_bAckPace;
  SetMenuCheck(IDM_ACK_PACE, m_bAckPace);
}
