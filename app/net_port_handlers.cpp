// Ports on the network, named in the window's own menu: a port served by a host beside the
// boards (rfc2217://HOST:PORT, socket://HOST:PORT) is listed by its name alone, since a
// connection made to look would take the port from whoever holds it, chosen, and kept with
// the settings so that the next start lists it again.
#include <algorithm>
#include <string>
#include <string_view>

#include "app/tarvo_dlg.h"
#include "resources/resource.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"
#include "system/codec.h"

namespace {
constexpr const char* kCaptionNotice = "提示";
constexpr std::string_view kAddressForm = "rfc2217://主机:端口 或 socket://主机:端口";
// Where the line starts: the scheme most servers speak, the host and port still to type.
constexpr std::string_view kFirstLine = "rfc2217://";

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}
}  // namespace

void CTarvoDlg::OnAddNetPort() {
  if (!m_pNetPorts) return;
  // The list is the open port's while it is open: it stays as it is until the close.
  if (m_bPortOpen == 1) {
    MessageBox("请先关闭串口,再添加网络端口", kCaptionNotice);
    return;
  }
  std::string line(kFirstLine);
  std::string name;
  for (;;) {
    const auto typed =
        AskText("网络端口的地址(" + std::string(kAddressForm) + "):", kAddNetPortMenuText, line);
    if (!typed) return;
    line = Trimmed(*typed);
    // The layer names ports in UTF-8; the window's texts are code page 936.
    name = sys::GbToUtf8(line);
    if (serial::net::ParseNetUrl(name)) break;
    // Asked again with what was typed, to be mended rather than typed anew.
    MessageBox("不是网络端口的地址:" + line + "\n应为 " + std::string(kAddressForm) +
                   ",例如 rfc2217://192.168.1.20:4001",
               kCaptionNotice);
  }
  const int port = m_pNetPorts->ListNetPort(name);
  if (std::find(m_netPortsKept.begin(), m_netPortsKept.end(), name) == m_netPortsKept.end())
    m_netPortsKept.push_back(name);
  ListPorts();
  for (int i = 0; i < ComboGetCount(IDC_PORT); ++i)
    if (ComboGetItemData(IDC_PORT, i) == port) ComboSetCurSel(IDC_PORT, i);
  m_nChosenPort = port;
}

void CTarvoDlg::OnRemoveNetPort() {
  if (!m_pNetPorts) return;
  if (m_bPortOpen == 1) {
    MessageBox("请先关闭串口,再移除网络端口", kCaptionNotice);
    return;
  }
  const int sel = ComboGetCurSel(IDC_PORT);
  const std::string name =
      sel < 0 ? std::string()
              : serial::net::NetPortName(static_cast<int>(ComboGetItemData(IDC_PORT, sel)));
  if (name.empty()) {
    MessageBox("请先在串口列表中选择要移除的网络端口", kCaptionNotice);
    return;
  }
  m_pNetPorts->UnlistNetPort(name);
  ForgetNetPort(name);
  ComboSetCurSel(IDC_PORT, -1);
  m_nChosenPort = 0;
  ListPorts();
}
