#pragma once

#include "framework/winapp.h"

class CTarvoApp : public fw::CWinApp {
 public:
  CTarvoApp();
  bool InitInstance() override;
};

extern CTarvoApp theApp;
