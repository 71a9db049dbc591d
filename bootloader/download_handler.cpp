// The firmware download button: the dialog's fields, log, bar and timer wired to the
// download unit.
#include "app/tarvo_dlg.h"
#include "bootloader/download.h"
#include "resources/resource.h"

namespace {

class DialogDownloadHost : public boot::DownloadHost {
 public:
  explicit DialogDownloadHost(CTarvoDlg& dlg) : dlg_(dlg) {}
  void SendCommand(const boot::Command& command) override {
    dlg_.SendBootloaderCommand(command.bytes);
  }
  void Append(std::string_view text) override { dlg_.m_strPrompt.append(text); }
  void ShowPrompt() override { dlg_.ShowPrompt(); }
  void SetProgress(int position) override { dlg_.ProgressSetPos(IDC_PROGRESS, position); }
  void StopReceiveTimer() override { dlg_.KillTimer(RECEIVE_TIMER_ID); }
  void StartReceiveTimer() override { dlg_.SetTimer(RECEIVE_TIMER_ID, kReceiveTimerPeriodMs); }
  // The window stays painted through every pause; clicks wait for the run's end.
  void Sleep(std::uint32_t ms) override { dlg_.Sleep(ms); }
  std::uint32_t TickCount() override { return dlg_.GetTickCount(); }

 private:
  CTarvoDlg& dlg_;
};

}  // namespace

void CTarvoDlg::OnBnClickedStartDownload() {
  if (m_bFileChosen == 0) {
    MessageBox("请先选择文件", "错误");
    return;
  }
  if (!RequirePortOpen()) return;
  DialogDownloadHost host(*this);
  boot::DownloadJob job{m_serial, m_nPort, m_firmwareFile, m_strResponse, m_strScratch};
  boot::RunDownload(job, host);
}
