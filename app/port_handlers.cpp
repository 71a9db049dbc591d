// The serial link's handlers: listing the ports, opening and closing the connection, and
// the three port checks every other handler relies on.
#include <algorithm>
#include <iterator>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "serial/line_settings.h"
#include "serial/port.h"
#include "serial/port_open.h"
#include "system/codec.h"

namespace {
constexpr const char* kCaptionNotice = "提示";
constexpr const char* kCaptionError = "错误";
constexpr const char* kOpenText = "打开串口";
constexpr const char* kCloseText = "关闭串口";
constexpr int kSettingLists[] = {IDC_PORT,   IDC_BAUD,      IDC_DATA_BITS,
                                 IDC_PARITY, IDC_STOP_BITS, IDC_FLOW};

// A refused open names the fix where it is the user's rights (the group to join); a rate or a
// setting the adapter refuses (not every one makes 2 M baud or mark parity) is told in the
// layer's words, as is a network port's refusal (the server's answer, the host's reason).
std::string RefusalText(const serial::PortOpening& opening) {
  std::string text = "串口打开失败";
  if (opening.result == serial::PortOpening::Result::RateRefused || !opening.why.empty())
    return text + "\n" + sys::Utf8ToGb(opening.why);
  if (opening.error == serial::kErrDenied && !opening.group.empty())
    text += "\n请将当前用户加入 " + opening.group + " 组,然后重新登录";
  return text;
}
}  // namespace

// The list is built when the window first shows it; after that, gaining the focus keeps the
// user's choice, and the list follows the hardware instead (ListPorts' callers below).
void CTarvoDlg::OnCbnSetfocusPort() {
  if (!m_bPortsListed) ListPorts();
}

void CTarvoDlg::OnCbnDropdownPort() {
  if (m_bPortOpen != 1) ListPorts();
}

void CTarvoDlg::OnPortWatchTick() {
  // Taken on every tick, so that a change made while a port is open does not rebuild the
  // list at some later, unrelated moment.
  const bool changed = m_serial.DevicesChanged();
  if (m_bPortOpen == 1)
    WatchForReturn(changed);
  else if (changed)
    ListPorts();
}

// The item shows what the system tells of the device beside its name; the number in the
// item's data is what is opened.
std::string CTarvoDlg::PortItemText(int port) {
  std::string item = m_serial.PortName(port);
  if (const std::string about = m_serial.PortDescription(port); !about.empty())
    item += "  " + sys::Utf8ToGb(about);
  return item;
}

void CTarvoDlg::ListPorts() {
  // The port the user chose stays chosen while it is there, and is chosen again when it
  // comes back (a board unplugged and plugged in again).
  if (const int sel = ComboGetCurSel(IDC_PORT); sel >= 0)
    m_nChosenPort = static_cast<int>(ComboGetItemData(IDC_PORT, sel));
  ComboResetContent(IDC_PORT);
  std::vector<serial::ListedPort> leftOut;
  for (serial::ListedPort& p : serial::ListAllPorts(m_serial)) {
    if (!p.opens()) {
      leftOut.push_back(std::move(p));
      continue;
    }
    const int n = p.number;
    const int index = ComboAddString(IDC_PORT, PortItemText(n), n);
    // Until the user chooses, the port of the last run is chosen once it is there.
    const bool remembered = m_nChosenPort == 0 && !m_strRememberedPort.empty() &&
                            m_serial.PortName(n) == m_strRememberedPort;
    if (n == m_nChosenPort || remembered) ComboSetCurSel(IDC_PORT, index);
  }
  m_bPortsListed = true;
  EnableDlgItem(IDC_OPEN_PORT, ComboGetCount(IDC_PORT) > 0);
  TellLeftOutPorts(std::move(leftOut));
}

// A port that does not open is not listed; a user looking for it learns here why, and what to
// do where it is the user's rights. Said once, not at every listing.
void CTarvoDlg::TellLeftOutPorts(std::vector<serial::ListedPort> leftOut) {
  bool told = false;
  for (const serial::ListedPort& p : leftOut) {
    if (std::find(m_leftOutTold.begin(), m_leftOutTold.end(), p) != m_leftOutTold.end()) continue;
    std::string line = "串口 " + sys::Utf8ToGb(m_serial.PortName(p.number));
    if (p.busy() && p.holder > 0) {
      line += " 被进程 " + std::to_string(p.holder);
      if (!p.holderName.empty()) line += " (" + sys::Utf8ToGb(p.holderName) + ")";
      line += " 占用,未列出";
    } else if (p.busy()) {
      line += " 被其他程序占用,未列出";
    } else {
      line += " 无权打开,未列出";
      if (!p.group.empty())
        line += ":请将当前用户加入 " + sys::Utf8ToGb(p.group) + " 组 (sudo usermod -aG " +
                sys::Utf8ToGb(p.group) + " $USER),然后重新登录";
    }
    m_strPrompt += line + "\r\n";
    told = true;
  }
  m_leftOutTold = std::move(leftOut);
  if (told) ShowPrompt();
}

// A port whose line is not this program's to set (a network port carrying bytes alone), or
// whose server confirmed other settings than those chosen, is said so once at its open: the
// settings in the window are then not the line's.
void CTarvoDlg::TellLineWords(const serial::PortOpening& opening) {
  const std::string name = sys::Utf8ToGb(m_serial.PortName(opening.port));
  std::string said;
  if (opening.result == serial::PortOpening::Result::LineNotTaken && !opening.why.empty())
    said += "端口 " + name + " 未接受所选的线路设置:" + sys::Utf8ToGb(opening.why) + "\r\n";
  if (const std::string note = m_serial.LineNote(opening.port); !note.empty())
    said += "端口 " + name + " 的线路设置由服务器决定:" + sys::Utf8ToGb(note) + "\r\n";
  if (said.empty()) return;
  m_strPrompt += said;
  ShowPrompt();
}

void CTarvoDlg::OnBnClickedOpenPort() {
  if (m_bPortOpen == 1) {
    serial::CloseUnlessLost(m_serial, m_nPort);
    StopReceiveTick();
    StopTimedSend();
    AutoLogFlush();
    ModemLinesClosed();
    m_nPort = 0;
    SetDlgItemText(IDC_OPEN_PORT, kOpenText);
    for (int id : {IDC_BAUD, IDC_DATA_BITS, IDC_PARITY, IDC_STOP_BITS, IDC_PORT, IDC_FLOW})
      EnableDlgItem(id, true);
    m_bPortOpen = false;
    return;
  }

  struct Check {
    bool failed;
    const char* message;
  };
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

  // The lists were filled from the line-setting tables, so a list's index is its row.
  m_nPort = static_cast<int>(ComboGetItemData(IDC_PORT, ComboGetCurSel(IDC_PORT)));
  const serial::BaudRate& rate = serial::WindowBaudRate(ComboGetCurSel(IDC_BAUD));
  m_nBaudCode = rate.code;
  m_nStopBitsCode = serial::kStopBits[ComboGetCurSel(IDC_STOP_BITS)].code;
  m_nDataBitsCode = serial::kDataBits[ComboGetCurSel(IDC_DATA_BITS)].code;
  m_nParityCode = serial::kParities[ComboGetCurSel(IDC_PARITY)].code;
  // Flow control is beyond the written lists: none unless the user chose it.
  const int flow = ComboGetCurSel(IDC_FLOW);
  const int mode = serial::ModeOf(m_nDataBitsCode, m_nStopBitsCode, m_nParityCode,
                                  flow < 0 ? 0 : serial::kFlows[flow].code);

  // The window opens the port whatever a coded rate's setter says and shows no warning:
  // every setting it offers is one the layer takes, and the open button's outcome is the one
  // the user is told. The command line, which takes typed values, warns instead.
  const serial::PortOpening opening = serial::OpenPortWithLine(m_serial, m_nPort, rate.baud, mode);
  if (!opening.open()) {
    MessageBox(RefusalText(opening), kCaptionNotice);
    m_bPortOpen = false;
    m_nPort = 0;
    return;
  }

  TellLineWords(opening);
  SetDlgItemText(IDC_OPEN_PORT, kCloseText);
  for (int id : kSettingLists) EnableDlgItem(id, false);
  m_bPortOpen = true;
  m_bLossTold = false;
  NoteOpenedPort(rate.baud, mode);
  ResetCounters();
  StartReceiveTick();
  ModemLinesOpened();
}

void CTarvoDlg::OnCbnSelchangeDataBits() {
  OfferStopBits();
}

// The written entries always, then 1.5 while 5 data bits are chosen; a choice of 1.5 that no
// longer fits falls back to the default, so the list never shows a frame no UART makes.
void CTarvoDlg::OfferStopBits() {
  static_assert(std::size(serial::kStopBits) == 3 &&
                serial::kStopBits[2].bits == serial::kOneAndHalfStopBits);
  const int data = ComboGetCurSel(IDC_DATA_BITS);
  const int count = data >= 0 && serial::kDataBits[data].bits == 5 ? 3 : 2;
  if (ComboGetCount(IDC_STOP_BITS) == count) return;
  int chosen = ComboGetCurSel(IDC_STOP_BITS);
  if (chosen >= count) chosen = serial::kDefaultStopBitsIndex;
  ComboResetContent(IDC_STOP_BITS);
  for (int i = 0; i < count; ++i) ComboAddString(IDC_STOP_BITS, serial::kStopBits[i].label);
  ComboSetCurSel(IDC_STOP_BITS, chosen);
}

void CTarvoDlg::ClosePortAtShutdown() {
  if (m_bPortOpen == 1) serial::CloseUnlessLost(m_serial, m_nPort);
}

bool CTarvoDlg::IsPortLost() {
  return m_bPortOpen == 1 && serial::IsLost(m_serial, m_nPort);
}

bool CTarvoDlg::RequirePortOpen() {
  if (m_bPortOpen == 1) return true;
  MessageBox("请先打开串口", kCaptionError);
  return false;
}

bool CTarvoDlg::PassesPortCheck() {
  if (!RequirePortOpen()) return false;
  if (IsPortLost()) {
    MessageBox(kPortLostNotice, kCaptionError);
    return false;
  }
  return true;
}

serial::PortLink CTarvoDlg::Link() {
  return serial::PortLink(m_serial, m_nPort, &m_strScratch);
}
