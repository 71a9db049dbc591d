#include "framework/winapp.h"

#include "framework/dialog.h"

namespace fw {
namespace {
CWinApp* g_app = nullptr;
bool g_quitPosted = false;
int g_quitCode = 0;
}  // namespace

CWinApp::CWinApp(const char*) {
  g_app = this;
}
CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

CWinApp* CWinApp::Current() {
  return g_app;
}

bool CWinApp::InitInstance() {
  return true;
}

int CWinApp::Run() {
  g_quitPosted = false;
  g_quitCode = 0;
  // A dialog program returns false here: the framework then runs no loop of its own.
  InitInstance();
  return g_quitCode;
}

const MessageMap& CWinApp::GetMessageMap() const {
  static const MessageMap map = {OnCommand(kIdHelp, &CWinApp::OnHelp)};
  return map;
}

void PostQuitMessage(int exitCode) {
  g_quitPosted = true;
  g_quitCode = exitCode;
}
bool QuitPosted() {
  return g_quitPosted;
}

}  // namespace fw
