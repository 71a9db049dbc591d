#pragma once

#include "framework/winapp.h"

class CTarvoApp : public fw::CWinApp {
 public:
  CTarvoApp();
  bool InitInstance() override;

  // Start options.
  bool m_ackPaceAtStart = false;
};

extern CTarvoApp theApp;
