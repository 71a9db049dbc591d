// The send box's options (hex, line end, Enter, timed send), the texts sent lately, the saved
// commands and the status line under the boxes. With every option off a send is the written
// one: the box's text raw, in one write. What a send writes is the terminal unit's rule.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "terminal/send_text.h"

namespace {

std::string HexRefusalText(const term::HexRefusal& refusal) {
  char text[96];
  std::snprintf(text, sizeof text,
                refusal.why == term::HexRefusal::NotHex ? "未发送: 第 %zu 个字符不是十六进制数字"
                                                        : "未发送: 第 %zu 个字符只有半个字节",
                refusal.character);
  return text;
}

// A text sent, as one line of the history's list.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

}  // namespace

void CTarvoDlg::ShowStatus(std::string_view text) {
  SetDlgItemText(IDC_STATUS, text);
}

void CTarvoDlg::ResetCounters() {
  m_nReceivedCount = 0;
  m_nSentCount = 0;
  Count(0, 0);
}

void CTarvoDlg::OnBnClickedResetCounters() {
  ResetCounters();
}

void CTarvoDlg::Count(std::size_t received, std::size_t sent) {
  m_nReceivedCount += received;
  m_nSentCount += sent;
  m_bCountersStale = true;
  ShowCounters(sent > 0 || received == 0);
}

void CTarvoDlg::ShowCounters(bool now) {
  const std::uint32_t tick = GetTickCount();
  if (!m_bCountersStale || (!now && tick - m_nCountersShownAt < kCountersShowMs)) return;
  m_nCountersShownAt = tick;
  m_bCountersStale = false;
  char text[64];
  std::snprintf(text, sizeof text, "接收:%llu 发送:%llu",
                static_cast<unsigned long long>(m_nReceivedCount),
                static_cast<unsigned long long>(m_nSentCount));
  SetDlgItemText(IDC_COUNTERS, text);
}

term::LineEnd CTarvoDlg::ChosenLineEnd() {
  const int sel = ComboGetCurSel(IDC_LINE_END);
  if (sel < 0 || sel >= static_cast<int>(std::size(term::kLineEnds))) return term::LineEnd::None;
  return term::kLineEnds[sel].end;
}

bool CTarvoDlg::SendTyped(const std::string& text, bool hex, term::LineEnd lineEnd) {
  std::string bytes;
  // Said in the status line, not in a box: the caret stays where the text is to be mended,
  // and a timed send does not bring a box up at every period.
  if (const auto refused = term::OutgoingBytes(text, hex, lineEnd, bytes)) {
    ShowStatus(HexRefusalText(*refused));
    return false;
  }
  const int written = std::max(Link().Write(bytes), 0);
  Count(0, static_cast<std::size_t>(written));
  ShowStatus("已发送 " + std::to_string(written) + " 字节");
  return true;
}

void CTarvoDlg::OnBnClickedSendText() {
  if (!PassesPortCheck()) return;
  const std::string text = GetDlgItemText(IDC_SEND_TEXT_BOX);
  if (!SendTyped(text, IsDlgButtonChecked(IDC_SEND_HEX), ChosenLineEnd())) return;
  if (text.empty()) return;
  std::erase(m_sentHistory, text);
  m_sentHistory.insert(m_sentHistory.begin(), text);
  if (m_sentHistory.size() > kSentHistorySize) m_sentHistory.resize(kSentHistorySize);
  ListSentHistory();
}

void CTarvoDlg::OnEnReturnSendText() {
  if (IsDlgButtonChecked(IDC_SEND_ON_ENTER)) OnBnClickedSendText();
}

void CTarvoDlg::ListSentHistory() {
  ComboResetContent(IDC_SEND_HISTORY);
  for (std::size_t i = 0; i < m_sentHistory.size(); ++i)
    ComboAddString(IDC_SEND_HISTORY, OneLine(m_sentHistory[i]), static_cast<std::intptr_t>(i));
}

void CTarvoDlg::OnCbnSelchangeSendHistory() {
  const int sel = ComboGetCurSel(IDC_SEND_HISTORY);
  if (sel < 0 || sel >= static_cast<int>(m_sentHistory.size())) return;
  SetDlgItemText(IDC_SEND_TEXT_BOX, m_sentHistory[static_cast<std::size_t>(sel)]);
}

// Timed send.

void CTarvoDlg::OnBnClickedTimedSend() {
  if (!IsDlgButtonChecked(IDC_TIMED_SEND)) {
    StopTimedSend();
    ShowStatus("定时发送已停止");
    return;
  }
  const std::string typed = GetDlgItemText(IDC_TIMED_SEND_PERIOD);
  unsigned long period = 0;
  char end = 0;
  const bool number = std::sscanf(typed.c_str(), "%lu%c", &period, &end) == 1 &&
                      typed.find_first_not_of("0123456789") == std::string::npos;
  if (!number || period < kTimedSendMinMs || period > kTimedSendMaxMs) {
    CheckDlgButton(IDC_TIMED_SEND, false);
    ShowStatus("定时发送的周期应为 10 到 3600000 毫秒");
    return;
  }
  if (!PassesPortCheck()) {
    CheckDlgButton(IDC_TIMED_SEND, false);
    return;
  }
  // The first send at once, which also finds a text that is not hex before any tick.
  if (!SendTyped(GetDlgItemText(IDC_SEND_TEXT_BOX), IsDlgButtonChecked(IDC_SEND_HEX),
                 ChosenLineEnd())) {
    CheckDlgButton(IDC_TIMED_SEND, false);
    return;
  }
  EnableDlgItem(IDC_TIMED_SEND_PERIOD, false);
  m_bTimedSend = true;
  SetTimer(SEND_TIMER_ID, static_cast<fw::UINT>(period));
}

void CTarvoDlg::StopTimedSend() {
  if (!m_bTimedSend) return;
  m_bTimedSend = false;
  KillTimer(SEND_TIMER_ID);
  CheckDlgButton(IDC_TIMED_SEND, false);
  EnableDlgItem(IDC_TIMED_SEND_PERIOD, true);
}

void CTarvoDlg::OnSendTimerTick() {
  if (m_bPortOpen != 1) {
    StopTimedSend();
    return;
  }
  if (IsPortLost()) {
    StopTimedSend();
    ShowStatus("串口丢失, 定时发送已停止");
    return;
  }
  // The box as it is now: what the user types meanwhile goes out at the next period.
  if (!SendTyped(GetDlgItemText(IDC_SEND_TEXT_BOX), IsDlgButtonChecked(IDC_SEND_HEX),
                 ChosenLineEnd()))
    StopTimedSend();
}

// Saved commands.

void CTarvoDlg::ListCommands(int select) {
  ComboResetContent(IDC_COMMANDS);
  for (std::size_t i = 0; i < m_commands.size(); ++i)
    ComboAddString(IDC_COMMANDS, m_commands[i].name, static_cast<std::intptr_t>(i));
  if (select >= 0 && select < static_cast<int>(m_commands.size()))
    ComboSetCurSel(IDC_COMMANDS, select);
}

// The chosen command comes into the send box with its choices, where it can be changed.
void CTarvoDlg::OnCbnSelchangeCommands() {
  const int sel = ComboGetCurSel(IDC_COMMANDS);
  if (sel < 0 || sel >= static_cast<int>(m_commands.size())) return;
  const SavedCommand& command = m_commands[static_cast<std::size_t>(sel)];
  SetDlgItemText(IDC_COMMAND_NAME, command.name);
  SetDlgItemText(IDC_SEND_TEXT_BOX, command.text);
  CheckDlgButton(IDC_SEND_HEX, command.hex);
  for (std::size_t i = 0; i < std::size(term::kLineEnds); ++i)
    if (term::kLineEnds[i].end == command.lineEnd)
      ComboSetCurSel(IDC_LINE_END, static_cast<int>(i));
}

namespace {

// The command the window's fields describe; none, with the reason said, when they make none.
std::optional<SavedCommand> CommandOf(CTarvoDlg& dlg) {
  SavedCommand command;
  command.name = dlg.GetDlgItemText(IDC_COMMAND_NAME);
  const auto first = command.name.find_first_not_of(" \t");
  command.name = first == std::string::npos
                     ? std::string()
                     : command.name.substr(first, command.name.find_last_not_of(" \t") + 1 - first);
  if (command.name.empty()) {
    dlg.ShowStatus("请先填写命令名称");
    return std::nullopt;
  }
  command.text = dlg.GetDlgItemText(IDC_SEND_TEXT_BOX);
  command.hex = dlg.IsDlgButtonChecked(IDC_SEND_HEX);
  command.lineEnd = dlg.ChosenLineEnd();
  std::string bytes;
  if (const auto refused = term::OutgoingBytes(command.text, command.hex, command.lineEnd, bytes)) {
    dlg.ShowStatus(HexRefusalText(*refused));
    return std::nullopt;
  }
  return command;
}

// The command chosen in the list; -1, said, when none is.
int ChosenCommand(CTarvoDlg& dlg) {
  const int sel = dlg.ComboGetCurSel(IDC_COMMANDS);
  if (sel >= 0 && sel < static_cast<int>(dlg.m_commands.size())) return sel;
  dlg.ShowStatus("请先选择命令");
  return -1;
}

// The chosen command one place up (by -1) or down (by 1) the list, and still chosen.
void MoveCommand(CTarvoDlg& dlg, int by) {
  const int sel = ChosenCommand(dlg);
  const int to = sel + by;
  if (sel < 0 || to < 0 || to >= static_cast<int>(dlg.m_commands.size())) return;
  std::swap(dlg.m_commands[static_cast<std::size_t>(sel)],
            dlg.m_commands[static_cast<std::size_t>(to)]);
  dlg.ListCommands(to);
}

}  // namespace

void CTarvoDlg::OnBnClickedSendCommand() {
  const int sel = ChosenCommand(*this);
  if (sel < 0) return;
  if (!PassesPortCheck()) return;
  const SavedCommand& command = m_commands[static_cast<std::size_t>(sel)];
  SendTyped(command.text, command.hex, command.lineEnd);
}

void CTarvoDlg::OnBnClickedAddCommand() {
  if (m_commands.size() >= kSavedCommandsMax) {
    ShowStatus("命令列表已满");
    return;
  }
  const auto command = CommandOf(*this);
  if (!command) return;
  m_commands.push_back(*command);
  ListCommands(static_cast<int>(m_commands.size()) - 1);
  ShowStatus("已添加命令 " + command->name);
}

void CTarvoDlg::OnBnClickedChangeCommand() {
  const int sel = ChosenCommand(*this);
  if (sel < 0) return;
  const auto command = CommandOf(*this);
  if (!command) return;
  m_commands[static_cast<std::size_t>(sel)] = *command;
  ListCommands(sel);
  ShowStatus("已修改命令 " + command->name);
}

void CTarvoDlg::OnBnClickedRemoveCommand() {
  const int sel = ChosenCommand(*this);
  if (sel < 0) return;
  const std::string name = m_commands[static_cast<std::size_t>(sel)].name;
  m_commands.erase(m_commands.begin() + sel);
  ListCommands(std::min(sel, static_cast<int>(m_commands.size()) - 1));
  ShowStatus("已删除命令 " + name);
}

void CTarvoDlg::OnBnClickedCommandUp() {
  MoveCommand(*this, -1);
}

void CTarvoDlg::OnBnClickedCommandDown() {
  MoveCommand(*this, 1);
}
