// CWinApp: the one application object. The framework's entry code calls InitInstance,
// which in a dialog program runs the dialog modally and returns false.
#pragma once

#include <string>

#include "framework/message_map.h"

namespace fw {

class CDialog;

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  virtual bool InitInstance();

  // Runs the application: InitInstance, then the exit code.
  int Run();

  void SetRegistryKey(std::string_view key) { registryKey_ = key; }
  const std::string& RegistryKey() const { return registryKey_; }
  // Hosting of embedded controls: this program's dialog has none.
  void EnableContainer() {}

  // The framework's default Help command handler; the program has no help content.
  void OnHelp() {}
  const MessageMap& GetMessageMap() const override;

  CDialog* m_pMainWnd = nullptr;
  std::string m_exeName = "tarvo";  // the program file's name without extension

  static CWinApp* Current();

 private:
  std::string registryKey_;
};

// Registers the common control classes the template uses (and the tooltips the drop lists
// show); nothing to do outside Windows.
void InitCommonControls();

void PostQuitMessage(int exitCode);
bool QuitPosted();

}  // namespace fw
