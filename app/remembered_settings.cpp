// The window as the user left it: the port, the four line settings and flow control, the
// folders of the firmware and the saves, the pace item, the receive box's options, where the
// window stood (its size, position and whether it was maximized), the send box's options, the
// texts sent lately and the saved commands, 自动重连 and the network ports added, stored on
// close and taken back at start where each is still valid. The store itself is the framework's (an
// INI file, the registry).
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "serial/line_settings.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"
#include "system/codec.h"
#include "system/path.h"
#include "terminal/send_text.h"

namespace {

constexpr const char* kPortKey = "port";
constexpr const char* kBaudKey = "baud";
constexpr const char* kStopBitsKey = "stop_bits";
constexpr const char* kDataBitsKey = "data_bits";
constexpr const char* kParityKey = "parity";
constexpr const char* kFlowKey = "flow";
constexpr const char* kFirmwareFolderKey = "firmware_folder";
constexpr const char* kSaveFolderKey = "save_folder";
constexpr const char* kAckPaceKey = "ack_pace";
constexpr const char* kWindowKey = "window";  // "left,top,width,height" in screen pixels
constexpr const char* kMaximizedKey = "window_maximized";
constexpr const char* kSendHexKey = "send_hex";
constexpr const char* kSendOnEnterKey = "send_on_enter";
constexpr const char* kLineEndKey = "line_end";
constexpr const char* kTimedSendKey = "timed_send_ms";
constexpr const char* kAutoReconnectKey = "auto_reconnect";
// One key a text sent, the newest first ("sent_01", ...), and one a command in the list's
// order ("command_001", ...). A text is kept as its bytes in hex, since it may hold line
// breaks and spaces at its ends; a command as "hex,line end,name,text", both in hex.
constexpr std::string_view kSentPrefix = "sent_";
constexpr std::string_view kCommandPrefix = "command_";
// The network ports the user added, in the order added ("net_port_01", ...), by their names.
constexpr std::string_view kNetPortPrefix = "net_port_";
constexpr const char* kAutoLogKey = "auto_log";  // "1": running when the window closed
constexpr const char* kAutoLogFileKey = "auto_log_file";
constexpr const char* kAutoLogStampsKey = "auto_log_stamps";
// How the receive box shows what arrives.
constexpr const char* kHexViewKey = "hex_view";
constexpr const char* kTimeStampsKey = "time_stamps";
constexpr const char* kColoursKey = "ansi_colours";
constexpr const char* kEncodingKey = "encoding";
constexpr const char* kFileProtocolKey = "file_protocol";
constexpr const char* kTransferFolderKey = "transfer_folder";
// The encoding list's entries as stored, in its order.
constexpr std::string_view kEncodingWords[] = {"gbk", "utf-8", "raw"};
struct ShowCheck {
  int id;
  const char* key;
};
constexpr ShowCheck kShowChecks[] = {
    {IDC_HEX_VIEW, kHexViewKey},
    {IDC_TIME_STAMPS, kTimeStampsKey},
    {IDC_COLOURS, kColoursKey},
};

std::optional<std::string> Stored(const fw::SettingValues& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// The list's row whose word is `value`; -1 when none is.
template <class Row, std::size_t N, class Word>
int RowOf(const Row (&rows)[N], std::string_view value, Word word) {
  for (std::size_t i = 0; i < N; ++i)
    if (word(rows[i]) == value) return static_cast<int>(i);
  return -1;
}

std::string Packed(std::string_view text) {
  std::string hex = term::FormatHex(text);
  std::erase(hex, ' ');
  return hex;
}

std::optional<std::string> Unpacked(std::string_view hex) {
  std::string bytes;
  if (term::ParseHex(hex, bytes)) return std::nullopt;
  return bytes;
}

std::string NumberedKey(std::string_view prefix, std::size_t n, int digits) {
  std::string number = std::to_string(n);
  if (number.size() < static_cast<std::size_t>(digits))
    number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
  return std::string(prefix) + number;
}

std::string CommandValue(const SavedCommand& c) {
  std::string value = c.hex ? "1," : "0,";
  for (const term::LineEndRow& row : term::kLineEnds)
    if (row.end == c.lineEnd) value += row.name;
  return value + "," + Packed(c.name) + "," + Packed(c.text);
}

std::optional<SavedCommand> CommandFrom(std::string_view value) {
  std::string_view fields[4];
  for (int i = 0; i < 3; ++i) {
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    fields[i] = value.substr(0, comma);
    value.remove_prefix(comma + 1);
  }
  fields[3] = value;
  SavedCommand c;
  if (fields[0] != "0" && fields[0] != "1") return std::nullopt;
  c.hex = fields[0] == "1";
  const int end = RowOf(term::kLineEnds, fields[1], [](auto& r) { return r.name; });
  const auto name = Unpacked(fields[2]);
  const auto text = Unpacked(fields[3]);
  if (end < 0 || !name || name->empty() || !text) return std::nullopt;
  c.lineEnd = term::kLineEnds[end].end;
  c.name = *name;
  c.text = *text;
  return c;
}

// The values under keys `prefix` and a number, in the numbers' order.
std::vector<std::string> Numbered(const fw::SettingValues& values, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto it = values.lower_bound(std::string(prefix));
       it != values.end() && it->first.starts_with(prefix); ++it)
    out.push_back(it->second);
  return out;
}

void EraseNumbered(fw::SettingValues& values, std::string_view prefix) {
  auto it = values.lower_bound(std::string(prefix));
  while (it != values.end() && it->first.starts_with(prefix)) it = values.erase(it);
}

// A stored rectangle, as "left,top,width,height"; none when it is not one a screen could show.
std::optional<fw::Rect> RectOf(const std::string& text) {
  int left = 0, top = 0, width = 0, height = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &left, &top, &width, &height, &end) != 4)
    return std::nullopt;
  constexpr int kFar = 1 << 20;  // beyond any desktop
  if (width <= 0 || height <= 0 || width > kFar || height > kFar || left < -kFar || left > kFar ||
      top < -kFar || top > kFar)
    return std::nullopt;
  return fw::Rect{left, top, left + width, top + height};
}

std::string TextOf(const fw::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.Width()) +
         "," + std::to_string(r.Height());
}

}  // namespace

void CTarvoDlg::RestoreSettings() {
  if (!m_pSettings) return;
  std::string why;
  if (m_pSettings->Load(m_settings, why) == fw::SettingsLoad::Damaged) {
    // The window starts as it does the first time; the next close writes a sound store.
    std::fprintf(stderr, "tarvo: note: the stored settings in %s were ignored: %s\n",
                 m_pSettings->Where().c_str(), why.c_str());
    m_settings.clear();
    return;
  }
  const auto select = [this](int list, int row) {
    if (row >= 0) ComboSetCurSel(list, row);
  };
  if (const auto baud = Stored(m_settings, kBaudKey)) {
    for (int i = 0; i < serial::kWindowBaudCount; ++i)
      if (serial::WindowBaudRate(i).label == *baud) select(IDC_BAUD, i);
  }
  if (const auto bits = Stored(m_settings, kStopBitsKey))
    select(IDC_STOP_BITS, RowOf(serial::kStopBits, *bits, [](auto& r) { return r.label; }));
  if (const auto bits = Stored(m_settings, kDataBitsKey))
    select(IDC_DATA_BITS, RowOf(serial::kDataBits, *bits, [](auto& r) { return r.label; }));
  if (const auto parity = Stored(m_settings, kParityKey))
    select(IDC_PARITY, RowOf(serial::kParities, *parity, [](auto& r) { return r.name; }));
  if (const auto flow = Stored(m_settings, kFlowKey))
    select(IDC_FLOW, RowOf(serial::kFlows, *flow, [](auto& r) { return r.name; }));
  // Listed again before the list is built, so that the port below may be one of them.
  if (m_pNetPorts)
    for (const std::string& name : Numbered(m_settings, kNetPortPrefix))
      if (serial::net::ParseNetUrl(name) &&
          std::find(m_netPortsKept.begin(), m_netPortsKept.end(), name) == m_netPortsKept.end()) {
        m_pNetPorts->ListNetPort(name);
        m_netPortsKept.push_back(name);
      }
  // Chosen when the list is built, if the device is there then.
  if (const auto port = Stored(m_settings, kPortKey)) m_strRememberedPort = *port;
  if (const auto folder = Stored(m_settings, kFirmwareFolderKey); folder && sys::IsFolder(*folder))
    m_firmwareFolder = *folder;
  if (const auto folder = Stored(m_settings, kSaveFolderKey); folder && sys::IsFolder(*folder))
    m_saveFolder = *folder;
  if (const auto pace = Stored(m_settings, kAckPaceKey); pace == "1" || pace == "0") {
    m_bAckPaceKept = *pace == "1";
    if (!m_bPaceGiven) m_bAckPace = m_bAckPaceKept;
  }
  for (const auto& [key, button] :
       {std::pair{kSendHexKey, IDC_SEND_HEX}, std::pair{kSendOnEnterKey, IDC_SEND_ON_ENTER},
        std::pair{kAutoReconnectKey, IDC_AUTO_RECONNECT}})
    if (const auto on = Stored(m_settings, key); on == "1" || on == "0")
      CheckDlgButton(button, *on == "1");
  if (const auto end = Stored(m_settings, kLineEndKey))
    select(IDC_LINE_END, RowOf(term::kLineEnds, *end, [](auto& r) { return r.name; }));
  if (const auto ms = Stored(m_settings, kTimedSendKey);
      ms && !ms->empty() && ms->size() <= 7 &&
      ms->find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long period = std::stoul(*ms);
    if (period >= kTimedSendMinMs && period <= kTimedSendMaxMs)
      SetDlgItemText(IDC_TIMED_SEND_PERIOD, *ms);
  }
  for (const std::string& hex : Numbered(m_settings, kSentPrefix))
    if (const auto text = Unpacked(hex);
        text && !text->empty() && m_sentHistory.size() < kSentHistorySize)
      m_sentHistory.push_back(*text);
  for (const std::string& value : Numbered(m_settings, kCommandPrefix))
    if (const auto command = CommandFrom(value); command && m_commands.size() < kSavedCommandsMax)
      m_commands.push_back(*command);
  // The auto log's file and boxes; the log itself starts once the prompt log is set up.
  if (const auto file = Stored(m_settings, kAutoLogFileKey); file && !file->empty()) {
    m_autoLogFile = *file;
    SetDlgItemText(IDC_AUTO_LOG_PATH, sys::PathToText(m_autoLogFile));
    CheckDlgButton(IDC_AUTO_LOG, Stored(m_settings, kAutoLogKey) == "1");
  }
  CheckDlgButton(IDC_AUTO_LOG_STAMPS, Stored(m_settings, kAutoLogStampsKey) == "1");
  for (const ShowCheck& check : kShowChecks)
    if (const auto on = Stored(m_settings, check.key); on == "1" || on == "0")
      CheckDlgButton(check.id, *on == "1");
  if (const auto encoding = Stored(m_settings, kEncodingKey))
    select(IDC_ENCODING, RowOf(kEncodingWords, *encoding, [](auto& w) { return w; }));
  ApplyShowOptions();
  if (const auto protocol = Stored(m_settings, kFileProtocolKey)) SelectFileProtocol(*protocol);
  if (const auto folder = Stored(m_settings, kTransferFolderKey); folder && sys::IsFolder(*folder))
    m_transferFolder = *folder;
  // The window comes up where it was left, once it is shown.
  if (const auto window = Stored(m_settings, kWindowKey))
    if (const auto normal = RectOf(*window))
      SetWindowPlacement({*normal, Stored(m_settings, kMaximizedKey) == "1"});
}

void CTarvoDlg::ForgetNetPort(const std::string& name) {
  std::erase(m_netPortsKept, name);
  // The port of the last run is chosen only while it is there; a network port is there for
  // as long as it is named, so one removed is not the one to choose at the next start.
  if (m_strRememberedPort == name) m_strRememberedPort.clear();
  if (Stored(m_settings, kPortKey) == name) m_settings.erase(kPortKey);
}

void CTarvoDlg::StoreSettings() {
  if (!m_pSettings) return;
  fw::SettingValues values = m_settings;
  // A port that is not listed now keeps the one stored: the board may just be unplugged.
  if (const int sel = ComboGetCurSel(IDC_PORT); sel >= 0)
    values[kPortKey] = m_serial.PortName(static_cast<int>(ComboGetItemData(IDC_PORT, sel)));
  if (const int sel = ComboGetCurSel(IDC_BAUD); sel >= 0)
    values[kBaudKey] = serial::WindowBaudRate(sel).label;
  if (const int sel = ComboGetCurSel(IDC_STOP_BITS); sel >= 0)
    values[kStopBitsKey] = serial::kStopBits[sel].label;
  if (const int sel = ComboGetCurSel(IDC_DATA_BITS); sel >= 0)
    values[kDataBitsKey] = serial::kDataBits[sel].label;
  if (const int sel = ComboGetCurSel(IDC_PARITY); sel >= 0)
    values[kParityKey] = serial::kParities[sel].name;
  if (const int sel = ComboGetCurSel(IDC_FLOW); sel >= 0)
    values[kFlowKey] = serial::kFlows[sel].name;
  if (!m_firmwareFolder.empty()) values[kFirmwareFolderKey] = m_firmwareFolder;
  if (!m_saveFolder.empty()) values[kSaveFolderKey] = m_saveFolder;
  values[kAckPaceKey] = std::string(m_bAckPaceKept ? "1" : "0");
  values[kSendHexKey] = std::string(IsDlgButtonChecked(IDC_SEND_HEX) ? "1" : "0");
  values[kSendOnEnterKey] = std::string(IsDlgButtonChecked(IDC_SEND_ON_ENTER) ? "1" : "0");
  values[kAutoReconnectKey] = std::string(IsDlgButtonChecked(IDC_AUTO_RECONNECT) ? "1" : "0");
  for (const term::LineEndRow& row : term::kLineEnds)
    if (row.end == ChosenLineEnd()) values[kLineEndKey] = row.name;
  values[kTimedSendKey] = GetDlgItemText(IDC_TIMED_SEND_PERIOD);
  EraseNumbered(values, kSentPrefix);
  for (std::size_t i = 0; i < m_sentHistory.size(); ++i)
    values[NumberedKey(kSentPrefix, i + 1, 2)] = Packed(m_sentHistory[i]);
  // Kept whether or not this run could list them (a window without the network layer).
  if (m_pNetPorts) {
    EraseNumbered(values, kNetPortPrefix);
    for (std::size_t i = 0; i < m_netPortsKept.size(); ++i)
      values[NumberedKey(kNetPortPrefix, i + 1, 2)] = m_netPortsKept[i];
  }
  EraseNumbered(values, kCommandPrefix);
  for (std::size_t i = 0; i < m_commands.size(); ++i)
    values[NumberedKey(kCommandPrefix, i + 1, 3)] = CommandValue(m_commands[i]);
  // Left out until the user has used them, as the folders are.
  if (!m_autoLogFile.empty()) {
    values[kAutoLogFileKey] = m_autoLogFile;
    values[kAutoLogKey] = std::string(m_autoLog ? "1" : "0");
  }
  if (IsDlgButtonChecked(IDC_AUTO_LOG_STAMPS) || values.count(kAutoLogStampsKey))
    values[kAutoLogStampsKey] = std::string(IsDlgButtonChecked(IDC_AUTO_LOG_STAMPS) ? "1" : "0");
  for (const ShowCheck& check : kShowChecks)
    values[check.key] = std::string(IsDlgButtonChecked(check.id) ? "1" : "0");
  if (const int sel = ComboGetCurSel(IDC_ENCODING); sel >= 0 && sel < 3)
    values[kEncodingKey] = std::string(kEncodingWords[sel]);
  values[kFileProtocolKey] = FileProtocolWord();
  if (!m_transferFolder.empty()) values[kTransferFolderKey] = m_transferFolder;
  const fw::Placement placement = GetWindowPlacement();
  if (placement.normal.Width() > 0 && placement.normal.Height() > 0) {
    values[kWindowKey] = TextOf(placement.normal);
    values[kMaximizedKey] = std::string(placement.maximized ? "1" : "0");
  }
  std::string why;
  if (!m_pSettings->Save(values, why))
    std::fprintf(stderr, "tarvo: note: the settings could not be stored in %s: %s\n",
                 m_pSettings->Where().c_str(), why.c_str());
}
