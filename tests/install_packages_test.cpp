// scripts/install-packages.sh against apt on folders of the test's own (APT_CONFIG), while
// another package manager holds one of apt's locks, as the automatic updates of a fresh
// desktop do at boot: the script says that it waits, waits, and goes on once the lock is free.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "run_process.h"
#include "support.h"
#include "temp_path.h"
#include "wait_until.h"

namespace {

struct HeldLock {
  const char* name;
  const char* path;  // in the test's apt folder
};
void PrintTo(const HeldLock& l, std::ostream* os) {
  *os << l.name;
}

class PackageInstaller : public ::testing::TestWithParam<HeldLock> {
 protected:
  void TearDown() override { std::filesystem::remove_all(root_); }
  const std::string root_ = TestTempPath(".apt");
};

TEST_P(PackageInstaller, WaitsForAnotherPackageManagersLock) {
  // Not as a user: the script then runs apt through sudo, which leaves APT_CONFIG behind.
  if (geteuid() != 0) GTEST_SKIP() << "apt takes its locks as root only";
  for (const char* tool : {"/usr/bin/apt-get", "/usr/bin/apt-config", "/usr/bin/lslocks"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "no " << tool << " here";
  for (const char* folder : {"lists/partial", "archives/partial", "dpkg", "cache", "parts"})
    std::filesystem::create_directories(root_ + "/" + folder);
  WriteFile(root_ + "/dpkg/status", "");
  // No sources: the update reads nothing from the network.
  const std::string config = root_ + "/apt.conf";
  WriteFile(config, "Dir::State \"" + root_ + "/\";\n" +  //
                        "Dir::State::Lists \"" + root_ + "/lists/\";\n" + "Dir::State::status \"" +
                        root_ + "/dpkg/status\";\n" + "Dir::Cache \"" + root_ + "/cache/\";\n" +
                        "Dir::Cache::Archives \"" + root_ + "/archives/\";\n" +
                        "Dir::Etc::sourcelist \"/dev/null\";\n" + "Dir::Etc::sourceparts \"" +
                        root_ + "/parts/\";\n");
  ASSERT_EQ(setenv("APT_CONFIG", config.c_str(), 1), 0);

  // apt's locks are fcntl locks, held by a process: this one stands for the other manager.
  const int lock =
      open((root_ + "/" + GetParam().path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_GE(lock, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock, F_SETLK, &whole), 0);

  const std::string said = root_ + "/said.txt";
  const std::string script = std::string(TARVO_SOURCE_DIR) + "/scripts/install-packages.sh";
  // The script's last line says that it ended, so that a script that does not wait is seen
  // at once.
  const ProcessResult r = RunProcess(
      {"/bin/bash", "-c",
       "\"$0\" tarvo-test-no-such-package >\"$1\" 2>&1; s=$?; echo \"ended $s\" >>\"$1\"; exit $s",
       script, said},
      [&](pid_t) {
        std::string text;
        EXPECT_TRUE(WaitUntil(
            [&] {
              text = ReadFile(said);
              return text.find("ended ") != std::string::npos ||
                     text.find("Waiting for another package manager to finish") !=
                         std::string::npos;
            },
            30000));
        EXPECT_NE(text.find("Waiting for another package manager to finish"), std::string::npos)
            << text;
        close(lock);  // the other manager is done
      });
  const std::string text = ReadFile(said);
  // Past both locks: apt looked the package up, and knows none of that name.
  EXPECT_EQ(r.status, 100) << text;
  EXPECT_NE(text.find("Unable to locate package tarvo-test-no-such-package"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("Could not get lock"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Locks, PackageInstaller,
                         ::testing::Values(HeldLock{"PackageLists", "lists/lock"},
                                           HeldLock{"Dpkg", "dpkg/lock-frontend"},
                                           HeldLock{"DownloadedPackages", "archives/lock"}),
                         RowName());

}  // namespace
