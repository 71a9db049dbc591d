#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/winapp.h"
#include "serial/serial_library.h"

namespace board {
class WithBoardPort;
}

class CTarvoApp : public fw::CWinApp {
 public:
  CTarvoApp();
  ~CTarvoApp() override;
  bool InitInstance() override;

  // Start options.
  bool m_ackPaceAtStart = false;
  bool m_paceGiven = false;   // --pace was given: it wins over the stored pace item
  bool m_noSettings = false;  // --no-settings: nothing taken at start, nothing stored
  // --demo: the virtual board's port is listed last, beside the system's ports.
  bool m_demo = false;
  // --port with a network port's name: listed after the others, connected only when opened.
  std::vector<std::string> m_netPorts;

  // The serial layer the window works on: the system's, with the virtual board beside it
  // under --demo. Made at the first call; nothing of the board exists without --demo.
  serial::SerialLibrary& SerialLayer();

 private:
  std::unique_ptr<board::WithBoardPort> m_demoLayer;
  std::unique_ptr<serial::SerialLibrary> m_netLayer;
};

extern CTarvoApp theApp;
