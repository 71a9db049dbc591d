// The four command buttons and the choice of the firmware image.
#include "app/tarvo_dlg.h"
#include "bootloader/commands.h"
#include "framework/codec.h"
#include "framework/path.h"
#include "resources/resource.h"

// Writes the board's text commands to the serial port and records which firmware image the
// download will use. Each button handler checks the port first, then passes its command's bytes
// here, where comparing them with the command table finds the log line. Bytes that match no entry
// are still written, but add no line.
void CTarvoDlg::SendBootloaderCommand(std::string_view command) {
  const boot::Command* c = boot::FindCommand(command);
  m_strScratch.assign(command);
  m_serial.SerialWrite(m_nPort, m_strScratch.data(), static_cast<int>(m_strScratch.size()));
  if (c) m_strPrompt.append(c->logLine);
  ShowPrompt();
}

// Tells the user itself when the port is closed, so a caller only has to stop on false.
bool CTarvoDlg::RequirePortOpen() {
  if (m_bPortOpen == 1) return true;
  MessageBox("请先打开串口", "错误");
  return false;
}

void CTarvoDlg::OnBnClickedJumpToIap() {
  if (RequirePortOpen()) SendBootloaderCommand(boot::kJumpToIap.bytes);
}

void CTarvoDlg::OnBnClickedJumpToApp() {
  if (RequirePortOpen()) SendBootloaderCommand(boot::kJumpToApp.bytes);
}

void CTarvoDlg::OnBnClickedSetAppFlag() {
  if (RequirePortOpen()) SendBootloaderCommand(boot::kSetAppFlag.bytes);
}

void CTarvoDlg::OnBnClickedClearAppFlag() {
  if (RequirePortOpen()) SendBootloaderCommand(boot::kClearAppFlag.bytes);
}

namespace {
void AppendCurrentPath(std::string& log, const std::string& path) {
  // The path is an argument of the line, never its format.
  log += "当前文件路径为 : ";
  log += path;
  log += "\r\n";
}
}  // namespace

void CTarvoDlg::OnBnClickedChooseFirmware() {
  fw::FileDialogSettings settings;
  settings.kind = fw::FileDialogKind::Open;
  settings.title = "选择串口IAP文件";
  settings.filters = {{"bin Files(*.bin)", "*.bin"}};
  settings.defaultExt = "bin";
  settings.hideReadOnly = true;
  const auto choice = DoFileDialog(settings);
  if (choice) {
    m_firmwareFile = fw::JoinDialogPath(choice->folder, choice->name);
    // The download button refuses to run until this is set.
    m_bFileChosen = true;
    m_strFirmwarePath = fw::PathToText(m_firmwareFile);
    SetDlgItemText(IDC_FIRMWARE_PATH, m_strFirmwarePath);
    m_strPrompt += "选中bin文件\r\n";
    AppendCurrentPath(m_strPrompt, m_strFirmwarePath);
  } else {
    m_strPrompt += "取消bin文件选择\r\n";
    // Cancelling keeps an earlier choice in force, so its path is logged again; with none chosen
    // yet, only the cancel line appears.
    if (m_bFileChosen == 1) AppendCurrentPath(m_strPrompt, m_strFirmwarePath);
  }
  ShowPrompt();
}
