#include "app/tarvo_app.h"

#include "app/tarvo_dlg.h"

CTarvoApp theApp;

CTarvoApp::CTarvoApp() = default;

bool CTarvoApp::InitInstance() {
  fw::InitCommonControls();
  CWinApp::InitInstance();
  EnableContainer();
  // Named for per-user settings; nothing is read or written under it.
  SetRegistryKey("应用程序向导生成的本地应用程序");
  {
    CTarvoDlg dlg;
    dlg.m_bAckPace = m_ackPaceAtStart;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  // The dialog has ended: no message loop of the application's own follows.
  return false;
}
