// A temporary file name of the running test's own, so that tests run in parallel never
// share a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

inline std::string TestTempPath(const std::string& suffix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "tarvo";
  for (char& c : name)
    if (c == '/') c = '_';
  return ::testing::TempDir() + "tarvo_" + name + "_" + std::to_string(getpid()) + suffix;
}
