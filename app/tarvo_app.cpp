#include "app/tarvo_app.h"

#include <memory>

#include "app/tarvo_dlg.h"
#include "board/board_port.h"
#include "framework/settings.h"
#include "serial/net/net_serial.h"
#include "serial/net/net_url.h"

CTarvoApp theApp;

CTarvoApp::CTarvoApp() = default;
CTarvoApp::~CTarvoApp() = default;

serial::SerialLibrary& CTarvoApp::SerialLayer() {
  if (m_netLayer) return *m_netLayer;
  if (m_demo) m_demoLayer = std::make_unique<board::WithBoardPort>(serial::SystemLibrary());
  auto net = std::make_unique<serial::net::WithNetPorts>(
      m_demoLayer ? static_cast<serial::SerialLibrary&>(*m_demoLayer) : serial::SystemLibrary());
  for (const std::string& name : m_netPorts) net->ListNetPort(name);
  m_netLayer = std::move(net);
  return *m_netLayer;
}

bool CTarvoApp::InitInstance() {
  fw::InitCommonControls();
  CWinApp::InitInstance();
  EnableContainer();
  // The template's name for per-user settings; the window's own are kept by the framework's
  // store below, under the program's name.
  SetRegistryKey("应用程序向导生成的本地应用程序");
  // The window is found as it was left, unless the user asked for a clean start.
  const std::unique_ptr<fw::SettingsStore> settings =
      m_noSettings ? nullptr : fw::UserSettingsStore("Tarvo");
  // A network port the window was left on is listed again, as one given with --port would be
  // (the window's remembered port, under the key its settings keep it by).
  if (settings) {
    fw::SettingValues values;
    std::string why;
    if (settings->Load(values, why) == fw::SettingsLoad::Loaded)
      if (const auto port = values.find("port");
          port != values.end() && serial::net::IsNetUrl(port->second))
        m_netPorts.push_back(port->second);
  }
  {
    CTarvoDlg dlg(SerialLayer());
    dlg.m_bAckPace = m_ackPaceAtStart;
    dlg.m_bPaceGiven = m_paceGiven;
    dlg.m_pSettings = settings.get();
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  // The board stops with the window, not at the program's last static destructor.
  m_netLayer.reset();
  m_demoLayer.reset();
  // The dialog has ended: no message loop of the application's own follows.
  return false;
}
