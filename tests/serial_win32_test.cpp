// The Win32 serial layer: port names as a user types them and as the system describes them,
// the device control block it sets, and the system's list of present ports with its watch.
#include <windows.h>
// After windows.h, which they need.
#include <devguid.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/device_watcher.h"
#include "serial/port.h"
#include "serial/serial_library.h"
#include "serial/win32/comm_state.h"
#include "serial/win32/port_names.h"
#include "support.h"
#include "system/file_io.h"
#include "system/waiter.h"
#include "wait_until.h"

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

// An output compared with a port: device names are compared as names, since opening a port
// to ask who it is would move its modem lines; a path in a folder is a file whatever its name.
TEST(Win32FileIdentity, TellsAPortByItsNameAndAFileByItsIdentity) {
  TempFile temp(".txt");
  const std::string& file = temp.path();
  WriteFile(file, "x");
  const struct {
    std::string a, b;
    bool same;
  } rows[] = {{"COM5", "\\\\.\\com5", true}, {"com5:", "COM5", true},
              {"COM5", "COM6", false},       {"\\\\.\\COM12", "\\\\.\\COM12", true},
              {file, "COM5", false},         {file, file, true}};
  for (const auto& row : rows)
    EXPECT_EQ(sys::SameFile(row.a, row.b), row.same) << row.a << " " << row.b;
}

TEST(Win32PortDescriptions, LoseThePortNameTheSystemAddsAndNothingElse) {
  EXPECT_EQ(serial::WithoutPortName("USB-SERIAL CH340 (COM5)", 5), "USB-SERIAL CH340");
  EXPECT_EQ(serial::WithoutPortName("Communications Port (COM12)", 12), "Communications Port");
  EXPECT_EQ(serial::WithoutPortName("Bluetooth Link (COM5)", 15), "Bluetooth Link (COM5)");
  EXPECT_EQ(serial::WithoutPortName("Modem", 3), "Modem");
}

struct DcbRow {
  const char* name;
  serial::LineSettings settings;
  bool dtr, rts;
  BYTE stopBits;
  BYTE parity = NOPARITY;
};

class Win32CommState : public ::testing::TestWithParam<DcbRow> {};

// Whatever the driver or the last program left in the block, every field that changes the
// line is set: the flow control asked for and no other, zero bytes kept, no stop on a line
// error.
TEST_P(Win32CommState, SetsEveryFieldThatMatters) {
  const DcbRow& row = GetParam();
  const bool handshake = row.settings.flow == serial::Flow::RtsCts;
  const bool xonXoff = row.settings.flow == serial::Flow::XonXoff;
  DCB dcb;
  std::memset(&dcb, 0xFF, sizeof dcb);  // as untidy as a block can be
  serial::FillDcb(dcb, row.settings, row.dtr, row.rts);
  EXPECT_EQ(dcb.DCBlength, sizeof dcb);
  EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(row.settings.baud));
  EXPECT_EQ(dcb.ByteSize, row.settings.dataBits);
  EXPECT_EQ(dcb.StopBits, row.stopBits);
  EXPECT_EQ(dcb.Parity, row.parity);
  EXPECT_EQ(dcb.fParity, row.settings.parity != 'N');
  EXPECT_EQ(dcb.fDtrControl, row.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE);
  // With RTS/CTS the driver raises and drops RTS itself.
  EXPECT_EQ(dcb.fRtsControl, handshake ? RTS_CONTROL_HANDSHAKE
                             : row.rts ? RTS_CONTROL_ENABLE
                                       : RTS_CONTROL_DISABLE);
  EXPECT_EQ(dcb.fOutxCtsFlow, handshake ? 1u : 0u);
  EXPECT_EQ(dcb.fOutX, xonXoff ? 1u : 0u);
  EXPECT_EQ(dcb.fInX, xonXoff ? 1u : 0u);
  if (xonXoff) {
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
  }
  EXPECT_TRUE(dcb.fBinary);
  const DWORD off[] = {dcb.fOutxDsrFlow, dcb.fDsrSensitivity, dcb.fErrorChar, dcb.fNull,
                       dcb.fAbortOnError};
  for (DWORD flag : off) EXPECT_EQ(flag, 0u);
}

using serial::Flow;
INSTANTIATE_TEST_SUITE_P(
    Table, Win32CommState,
    ::testing::Values(
        DcbRow{"Defaults", {115200, 8, 1, 'N'}, false, false, ONESTOPBIT},
        DcbRow{"TwoStopBitsEvenParity", {9600, 7, 2, 'E'}, true, false, TWOSTOPBITS, EVENPARITY},
        // Windows takes no 2 stop bits at 5 data bits; 1.5 is what it offers.
        DcbRow{"FiveDataBitsTwoStop", {1200, 5, 2, 'O'}, false, true, ONE5STOPBITS, ODDPARITY},
        DcbRow{"FiveDataBitsOneStop", {1200, 5, 1, 'N'}, true, true, ONESTOPBIT},
        DcbRow{"OneAndAHalfStopBits",
               {1200, 5, serial::kOneAndHalfStopBits, 'N'},
               false,
               false,
               ONE5STOPBITS},
        DcbRow{"Mark", {9600, 8, 1, 'M'}, false, false, ONESTOPBIT, MARKPARITY},
        DcbRow{"Space", {9600, 7, 2, 'S'}, true, true, TWOSTOPBITS, SPACEPARITY},
        DcbRow{"RtsCts", {115200, 8, 1, 'N', Flow::RtsCts}, true, false, ONESTOPBIT},
        // The handshake owns RTS whatever it was last set to.
        DcbRow{"RtsCtsOverARaisedRts", {115200, 8, 1, 'N', Flow::RtsCts}, false, true, ONESTOPBIT},
        DcbRow{"XonXoff", {115200, 8, 1, 'E', Flow::XonXoff}, false, true, ONESTOPBIT, EVENPARITY},
        // Past the codes the block takes the rate as it is, standard or not.
        DcbRow{"Fast921600", {921600, 8, 1, 'N'}, false, false, ONESTOPBIT},
        DcbRow{"NonStandard250000", {250000, 8, 1, 'E'}, false, false, ONESTOPBIT, EVENPARITY},
        DcbRow{"Highest", {4000000, 8, 1, 'N'}, false, false, ONESTOPBIT}),
    RowName());

// A value of the system's list of present ports, written for the test's life.
class SerialCommValue {
 public:
  SerialCommValue(const wchar_t* name, const wchar_t* com) : name_(name) {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
    if (key_)
      ok_ =
          RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(com),
                         static_cast<DWORD>((wcslen(com) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~SerialCommValue() {
    if (!key_) return;
    RegDeleteValueW(key_, name_);
    RegCloseKey(key_);
  }
  bool ok() const { return ok_; }

 private:
  const wchar_t* name_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

// A port the system lists is a candidate of the listing, and its coming and going is seen
// by the watcher. COM250 never opens, so no other test's listing shows it.
TEST(Win32SystemList, NamesTheCandidatesAndItsChangesAreWatched) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  serial::ListOpenablePorts(lib);  // the watch starts with the first listing
  while (lib.DevicesChanged()) {
  }
  {
    SerialCommValue value(L"\\Device\\TarvoTest250", L"COM250");
    ASSERT_TRUE(value.ok()) << "the test cannot write the system's list";
    const auto present = lib.PresentPorts();
    ASSERT_TRUE(present.has_value());
    EXPECT_NE(std::find(present->begin(), present->end(), 250), present->end());
    EXPECT_TRUE(WaitUntil([&] { return lib.DevicesChanged(); }));
    const auto listed = serial::ListOpenablePorts(lib);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), 250), listed.end()) << "it does not open";
  }
  EXPECT_TRUE(WaitUntil([&] { return lib.DevicesChanged(); }));
}

// A COM name the user gives is tried by every listing beside the system's list, as the port of
// a virtual port driver that names none there is; one that is not there now is said so, and
// kept for when it comes. A name that is no COM number has nothing to be kept as. COM246 is
// this test's own and never opens.
TEST(Win32UserPorts, AreTriedBeyondTheSystemsListAndOneAbsentIsSaid) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  const auto has246 = [](const std::optional<std::vector<int>>& ports) {
    return ports && std::find(ports->begin(), ports->end(), 246) != ports->end();
  };
  ASSERT_TRUE(lib.PresentPorts().has_value()) << "the system's list cannot be read";
  EXPECT_FALSE(has246(lib.PresentPorts()));
  EXPECT_FALSE(serial::AddUserPort("COM246"));
  EXPECT_FALSE(serial::AddUserPort("TarvoTestPort"));
  const auto present = lib.PresentPorts();
  EXPECT_TRUE(has246(present));
  EXPECT_TRUE(std::is_sorted(present->begin(), present->end()));
  // A layer of its own, as a station's board has, tries it too.
  EXPECT_TRUE(has246(serial::NewSystemLibrary()->PresentPorts()));
  const auto listed = serial::ListOpenablePorts(lib);
  EXPECT_EQ(std::find(listed.begin(), listed.end(), 246), listed.end()) << "it does not open";
}

// A COM port the system numbers past 254 has no number here: a listing leaves it out and says
// so, and forgets it once it has gone.
TEST(Win32SystemList, SaysWhichPortsPastTheTableItLeftOut) {
  serial::SerialLibrary& lib = serial::SystemLibrary();
  const auto said = [&](const std::string& name) {
    const std::vector<std::string> left = lib.PortsLeftOut();
    return std::find(left.begin(), left.end(), name) != left.end();
  };
  {
    SerialCommValue value(L"\\Device\\TarvoTest300", L"COM300");
    ASSERT_TRUE(value.ok()) << "the test cannot write the system's list";
    serial::ListOpenablePorts(lib);
    EXPECT_TRUE(said("COM300"));
  }
  serial::ListOpenablePorts(lib);
  EXPECT_FALSE(said("COM300"));
}

// A change of the system's list ends a wait on the watcher's event, as the station's one wait
// is, and the event stays set for the watcher itself to take. COM247 is this test's own.
TEST(Win32SystemList, ItsChangeEndsAWaitAndIsLeftForTheWatcher) {
  serial::DeviceWatcher watcher;
  while (watcher.Changed()) {
  }
  ASSERT_NE(watcher.Handle(), -1);
  sys::Waiter waiter;
  std::atomic<bool> ended{false};
  // The limit only keeps a broken wait from hanging the test.
  std::thread waiting([&] {
    waiter.Wait({watcher.Handle()}, 60000);
    ended = true;
  });
  {
    SerialCommValue value(L"\\Device\\TarvoTest247", L"COM247");
    EXPECT_TRUE(value.ok()) << "the test cannot write the system's list";
    EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 10000));
  }
  waiter.Wake();
  waiting.join();
  EXPECT_TRUE(watcher.Changed());
}

// A device of the Ports class, as a driver's installation leaves it, for the test's life.
class PortsClassDevice {
 public:
  PortsClassDevice(const wchar_t* friendly, const wchar_t* portName) {
    set_ = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    device_.cbSize = sizeof device_;
    if (!SetupDiCreateDeviceInfoW(set_, L"PORTS", &GUID_DEVCLASS_PORTS, nullptr, nullptr,
                                  DICD_GENERATE_ID, &device_) ||
        !SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr))
      return;
    registered_ = true;
    SetupDiSetDeviceRegistryPropertyW(set_, &device_, SPDRP_FRIENDLYNAME,
                                      reinterpret_cast<const BYTE*>(friendly),
                                      static_cast<DWORD>((wcslen(friendly) + 1) * sizeof(wchar_t)));
    HKEY key =
        SetupDiCreateDevRegKeyW(set_, &device_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return;
    ok_ = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(portName),
                         static_cast<DWORD>((wcslen(portName) + 1) * sizeof(wchar_t))) ==
          ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~PortsClassDevice() {
    if (registered_) SetupDiRemoveDevice(set_, &device_);
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  bool ok() const { return ok_; }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  bool ok_ = false;
};

// A listing takes each port's description from the Ports class, without the port's name.
TEST(Win32SystemList, DescribesEachPortAsTheDeviceClassDoes) {
  PortsClassDevice device(L"Tarvo Test Adapter (COM249)", L"COM249");
  ASSERT_TRUE(device.ok()) << "the test cannot add a device of the Ports class";
  serial::SerialLibrary& lib = serial::SystemLibrary();
  serial::ListOpenablePorts(lib);
  EXPECT_EQ(lib.PortDescription(249), "Tarvo Test Adapter");
}

}  // namespace
