// A program name of the running test's own for a registry settings store: its key,
// HKEY_CURRENT_USER\Software\<program>, is never the program's real one nor another running
// test's, and it goes with its tree when the test is done, however the test ends.
#pragma once

#include <windows.h>

#include <string>

#include "temp_path.h"

class TestSettingsKey {
 public:
  explicit TestSettingsKey(const std::string& prefix)
      : program_(prefix + "." + TestOwnName()),
        path_(L"Software\\" + std::wstring(program_.begin(), program_.end())) {}
  ~TestSettingsKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  TestSettingsKey(const TestSettingsKey&) = delete;
  TestSettingsKey& operator=(const TestSettingsKey&) = delete;

  // The name a settings store is made for; ASCII.
  const std::string& program() const { return program_; }
  // The key's path under HKEY_CURRENT_USER.
  const std::wstring& path() const { return path_; }

 private:
  std::string program_;
  std::wstring path_;
};
