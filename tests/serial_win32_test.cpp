// The Win32 serial layer's port names: what a user types on the command line or in a script.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial_library.h"
#include "support.h"

namespace {

struct PortNameRow {
  const char* name;
  std::string typed;
  int port;  // 0: no port
};

class Win32PortNames : public ::testing::TestWithParam<PortNameRow> {};

TEST_P(Win32PortNames, IgnoreCaseAsTheSystemsDeviceNamesDo) {
  EXPECT_EQ(serial::SystemLibrary().PortByName(GetParam().typed), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Win32PortNames,
    ::testing::Values(PortNameRow{"AsListed", "COM5", 5}, PortNameRow{"LowerCase", "com5", 5},
                      PortNameRow{"MixedCase", "cOm12", 12}, PortNameRow{"Highest", "COM254", 254},
                      PortNameRow{"PastTheHighest", "COM255", 0}, PortNameRow{"Zero", "COM0", 0},
                      PortNameRow{"LeadingZero", "COM05", 0}, PortNameRow{"NoNumber", "COM", 0},
                      PortNameRow{"TrailingText", "COM5x", 0},
                      PortNameRow{"APath", "/dev/ttyS0", 0}),
    RowName());

}  // namespace
