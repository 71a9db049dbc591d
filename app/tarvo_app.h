#pragma once

#include "framework/winapp.h"

class CTarvoApp : public fw::CWinApp {
 public:
  CTarvoApp();
  bool InitInstance() override;

  // Start options.
  bool m_ackPaceAtStart = false;
  bool m_paceGiven = false;   // --pace was given: it wins over the stored pace item
  bool m_noSettings = false;  // --no-settings: nothing taken at start, nothing stored
};

extern CTarvoApp theApp;
