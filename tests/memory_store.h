// A settings store in memory for the window's tests: what the window took and what it left.
#pragma once

#include <string>

#include "framework/settings.h"

class MemoryStore : public fw::SettingsStore {
 public:
  fw::SettingsLoad Load(fw::SettingValues& out, std::string& why) override {
    out.clear();
    if (state == fw::SettingsLoad::Damaged) why = "line 2 is not name=value";
    if (state == fw::SettingsLoad::Loaded) out = values;
    return state;
  }
  bool Save(const fw::SettingValues& in, std::string&) override {
    ++saves;
    values = in;
    state = fw::SettingsLoad::Loaded;
    return true;
  }
  std::string Where() const override { return "the test's store"; }

  fw::SettingsLoad state = fw::SettingsLoad::Missing;
  fw::SettingValues values;
  int saves = 0;
};
