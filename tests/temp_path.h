// Names of the running test's own (a temporary file, a registry key), so that tests run in
// parallel never share a system object.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// The running test's suite and name with this process's id: unique among the tests that
// run at the same time, and free of path separators.
inline std::string TestOwnName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "tarvo";
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name + "_" + std::to_string(getpid());
}

inline std::string TestTempPath(const std::string& suffix) {
  return ::testing::TempDir() + "tarvo_" + TestOwnName() + suffix;
}
