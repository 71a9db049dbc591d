#include "app/tarvo_app.h"

#include "app/tarvo_dlg.h"
#include "tools/board_port.h"

CTarvoApp theApp;

CTarvoApp::CTarvoApp() = default;
CTarvoApp::~CTarvoApp() = default;

serial::SerialLibrary& CTarvoApp::SerialLayer() {
  if (!m_demo) return serial::SystemLibrary();
  if (!m_demoLayer) m_demoLayer = std::make_unique<tools::WithBoardPort>(serial::SystemLibrary());
  return *m_demoLayer;
}

bool CTarvoApp::InitInstance() {
  fw::InitCommonControls();
  CWinApp::InitInstance();
  EnableContainer();
  // Named for per-user settings; nothing is read or written under it.
  SetRegistryKey("应用程序向导生成的本地应用程序");
  {
    CTarvoDlg dlg(SerialLayer());
    dlg.m_bAckPace = m_ackPaceAtStart;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  // The board stops with the window, not at the program's last static destructor.
  m_demoLayer.reset();
  // The dialog has ended: no message loop of the application's own follows.
  return false;
}
