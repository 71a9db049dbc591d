#include "app/tarvo_dlg.h"

#include "framework/skin.h"
#include "framework/winapp.h"
#include "resources/resource.h"
#include "resources/resources.h"
#include "serial/line_settings.h"
#include "serial/net/net_serial.h"

namespace {
constexpr int kProgressMax = 1000;
}  // namespace

CTarvoDlg::CTarvoDlg(serial::SerialLibrary& serial)
    : CDialog(res::MainDialogTemplate()),
      m_bPortOpen(false),
      m_bFileChosen(false),
      m_nPort(0),
      m_hIcon(res::LoadIcon(IDR_MAINFRAME)),
      m_hIconSmall(res::LoadIcon(IDI_SMALL)),
      m_serial(serial),
      m_pNetPorts(dynamic_cast<serial::net::WithNetPorts*>(&serial)) {}

CTarvoDlg::~CTarvoDlg() = default;

const fw::MessageMap& CTarvoDlg::GetMessageMap() const {
  using T = CTarvoDlg;
  static const fw::MessageMap map = {
      fw::OnMessage(fw::kWmPaint, &T::OnPaint),
      fw::OnWmQueryDragIcon(&T::OnQueryDragIcon),
      fw::OnCbnSetFocus(IDC_PORT, &T::OnCbnSetfocusPort),
      fw::OnCbnDropDown(IDC_PORT, &T::OnCbnDropdownPort),
      fw::OnBnClicked(IDC_OPEN_PORT, &T::OnBnClickedOpenPort),
      fw::OnBnClicked(IDC_CLEAR_RECEIVED, &T::OnBnClickedClearReceived),
      fw::OnBnClicked(IDC_SAVE_RECEIVED, &T::OnBnClickedSaveReceived),
      fw::OnBnClicked(IDC_SEND_TEXT, &T::OnBnClickedSendText),
      fw::OnBnClicked(IDC_CLEAR_SEND_TEXT, &T::OnBnClickedClearSendText),
      fw::OnBnClicked(IDC_SEND_FILE, &T::OnBnClickedSendFile),
      fw::OnWmTimer(&T::OnTimer),
      fw::OnBnClicked(IDC_CHOOSE_FIRMWARE, &T::OnBnClickedChooseFirmware),
      fw::OnBnClicked(IDC_JUMP_TO_IAP, &T::OnBnClickedJumpToIap),
      fw::OnBnClicked(IDC_START_DOWNLOAD, &T::OnBnClickedStartDownload),
      fw::OnBnClicked(IDC_JUMP_TO_APP, &T::OnBnClickedJumpToApp),
      fw::OnMessage(fw::kWmDestroy, &T::OnDestroy),
      fw::OnBnClicked(IDC_CLEAR_PROMPT, &T::OnBnClickedClearPrompt),
      fw::OnBnClicked(IDC_SET_APP_FLAG, &T::OnBnClickedSetAppFlag),
      fw::OnBnClicked(IDC_CLEAR_APP_FLAG, &T::OnBnClickedClearAppFlag),
      // Beyond the controls: the window menu's item.
      fw::OnCommand(IDM_ACK_PACE, &T::OnAckPace),
      // The receive box's options and the save of what it shows.
      fw::OnBnClicked(IDC_HEX_VIEW, &T::OnBnClickedShowOption),
      fw::OnBnClicked(IDC_TIME_STAMPS, &T::OnBnClickedShowOption),
      fw::OnBnClicked(IDC_COLOURS, &T::OnBnClickedShowOption),
      fw::OnCbnSelChange(IDC_ENCODING, &T::OnCbnSelchangeEncoding),
      fw::OnBnClicked(IDC_SAVE_SHOWN, &T::OnBnClickedSaveShown),
      // Beyond the written controls: the auto log's.
      fw::OnBnClicked(IDC_AUTO_LOG, &T::OnBnClickedAutoLog),
      fw::OnBnClicked(IDC_AUTO_LOG_STAMPS, &T::OnBnClickedAutoLogStamps),
      fw::OnBnClicked(IDC_CHOOSE_AUTO_LOG, &T::OnBnClickedChooseAutoLog),
      // The send box's options, its history and commands, the status line.
      fw::OnEnReturn(IDC_SEND_TEXT_BOX, &T::OnEnReturnSendText),
      fw::OnBnClicked(IDC_TIMED_SEND, &T::OnBnClickedTimedSend),
      fw::OnCbnSelChange(IDC_SEND_HISTORY, &T::OnCbnSelchangeSendHistory),
      fw::OnCbnSelChange(IDC_COMMANDS, &T::OnCbnSelchangeCommands),
      fw::OnBnClicked(IDC_SEND_COMMAND, &T::OnBnClickedSendCommand),
      fw::OnBnClicked(IDC_ADD_COMMAND, &T::OnBnClickedAddCommand),
      fw::OnBnClicked(IDC_CHANGE_COMMAND, &T::OnBnClickedChangeCommand),
      fw::OnBnClicked(IDC_REMOVE_COMMAND, &T::OnBnClickedRemoveCommand),
      fw::OnBnClicked(IDC_COMMAND_UP, &T::OnBnClickedCommandUp),
      fw::OnBnClicked(IDC_COMMAND_DOWN, &T::OnBnClickedCommandDown),
      fw::OnBnClicked(IDC_RESET_COUNTERS, &T::OnBnClickedResetCounters),
      // The line's modem controls.
      fw::OnBnClicked(IDC_DTR, &T::OnBnClickedDtr),
      fw::OnBnClicked(IDC_RTS, &T::OnBnClickedRts),
      fw::OnBnClicked(IDC_SEND_BREAK, &T::OnBnClickedSendBreak),
      // The stop-bit list follows the data bits.
      fw::OnCbnSelChange(IDC_DATA_BITS, &T::OnCbnSelchangeDataBits),
      fw::OnBnClicked(IDC_RECEIVE_FILE, &T::OnBnClickedReceiveFile),
      // The window menu's network ports.
      fw::OnCommand(IDM_ADD_NET_PORT, &T::OnAddNetPort),
      fw::OnCommand(IDM_REMOVE_NET_PORT, &T::OnRemoveNetPort),
  };
  return map;
}

bool CTarvoDlg::OnInitDialog() {
  // The skin goes on before the base fills the controls.
  SkinAttach("MSN.she", nullptr);
  CDialog::OnInitDialog();

  SetIcon(m_hIcon, true);
  SetIcon(m_hIconSmall, true);

  // 115200 baud, 8 data bits, 1 stop bit, no parity.
  ComboSetCurSel(IDC_BAUD, serial::kDefaultBaudIndex);
  ComboSetCurSel(IDC_DATA_BITS, serial::kDefaultDataBitsIndex);
  ComboSetCurSel(IDC_STOP_BITS, serial::kDefaultStopBitsIndex);
  ComboSetCurSel(IDC_PARITY, serial::kDefaultParityIndex);
  ComboSetCurSel(IDC_FLOW, serial::kDefaultFlowIndex);
  ComboSetCurSel(IDC_ENCODING, 0);  // GBK, as the box has always read the line
  // The send box as written: nothing added, sent by its button alone.
  ComboSetCurSel(IDC_LINE_END, 0);
  ComboSetCurSel(IDC_FILE_PROTOCOL, 0);  // 发送文件 as written: raw
  SetDlgItemText(IDC_TIMED_SEND_PERIOD, std::to_string(kTimedSendDefaultMs));
  // What the user left, where it is still offered; the rest stays as above.
  RestoreSettings();
  OfferStopBits();

  EnableDlgItem(IDC_OPEN_PORT, false);
  ResetCounters();
  ListSentHistory();
  ListCommands(-1);

  ProgressSetRange(IDC_PROGRESS, 0, kProgressMax);
  ProgressSetStep(IDC_PROGRESS, 1);
  ProgressSetPos(IDC_PROGRESS, 0);

  m_strReceived.clear();
  m_strScratch.clear();
  m_strResponse.clear();
  m_bFileChosen = false;
  m_strFirmwarePath.clear();
  m_strPrompt.clear();

  // Off unless the program was started with it or the user left it on: the fixed pace is
  // the default.
  AddMenuCheckItem(IDM_ACK_PACE, kAckPaceMenuText);
  SetMenuCheck(IDM_ACK_PACE, m_bAckPace);
  if (m_pNetPorts) {
    AddMenuItem(IDM_ADD_NET_PORT, kAddNetPortMenuText);
    AddMenuItem(IDM_REMOVE_NET_PORT, kRemoveNetPortMenuText);
  }

  // Left running at the last close: it goes on, in the prompt log just emptied.
  if (IsDlgButtonChecked(IDC_AUTO_LOG)) StartAutoLog();

  // The receive tick starts with the port's open (port_handlers.cpp).
  SetTimer(PORT_WATCH_TIMER_ID, kPortWatchPeriodMs);
  // A long write (a file at a low rate, a packet at 1200 baud) keeps the window painted.
  m_serial.SetIdleHook([this] { KeepPainted(); });
  // True: the first control, the port list, gets the focus, which lists the ports.
  return true;
}

void CTarvoDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  const int cx = Host().SystemIconSize();
  const int cy = Host().SystemIconSize();
  const fw::Point at = fw::CenteredIconOrigin(Host().ClientRect(), cx, cy);
  Host().DrawIcon(at.x, at.y, m_hIcon);
}

fw::HICON CTarvoDlg::OnQueryDragIcon() {
  return m_hIcon;
}

// A habitual Esc (the Cancel command, which the message map leaves to the base) must not end
// an open session and lose its unsaved text: with a port open only the close box ends the
// window.
fw::LRESULT CTarvoDlg::DefaultProc(const fw::Msg& m) {
  if (m.message == fw::kWmCommand && m.code == fw::kBnClicked && m.id == fw::kIdCancel &&
      m_bPortOpen == 1)
    return 0;
  return CDialog::DefaultProc(m);
}

void CTarvoDlg::OnDestroy() {
  StoreSettings();
  StopAutoLog();
  SkinDetach();
  ClosePortAtShutdown();
  m_serial.SetIdleHook(nullptr);
  fw::PostQuitMessage(0);
  CDialog::OnDestroy();
}
