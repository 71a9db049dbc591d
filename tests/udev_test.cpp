// The serial devices as the device manager (udev) tells of them, in umockdev's test bed: fake
// sysfs devices with the manager's properties, their nodes backed by pseudo-terminals, and
// their arrivals and removals. Each opening of a device is counted on its pseudo-terminal, by
// inotify. Run under umockdev's preloaded library (see tests/CMakeLists.txt).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board/pty.h"
#include "board/virtual_board.h"
#include "cli/flash/outcome.h"
#include "run_process.h"
#include "serial/port.h"
#include "serial/posix/posix_layer.h"
#include "support.h"
#include "wait_until.h"

namespace {

const std::string kCli = TARVO_CLI_PATH;

// How a device hangs in sysfs.
enum class Parent {
  Usb,       // a USB adapter's interface
  Platform,  // a UART of the board's own
  None,      // a virtual console: the kernel's own terminal, no serial port
  NoUart,    // a legacy UART name with no UART behind it
};

struct DeviceRow {
  const char* label;
  const char* name;  // the kernel's, and the node's under /dev
  Parent parent;
  std::vector<std::pair<std::string, std::string>> properties;  // the manager's
  bool listed;
  const char* description;
  const char* serial;
  const char* byId;
};

void PrintTo(const DeviceRow& r, std::ostream* os) {
  *os << r.label;
}

// One fake device in the test bed's record format; `node` backs it with a pseudo-terminal of
// the test bed's own, else the caller makes the node.
std::string Record(const DeviceRow& d, int minor, bool node) {
  std::string parent, self;
  switch (d.parent) {
    case Parent::Usb:
      parent = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(minor);
      self = parent + "/1-" + std::to_string(minor) + ":1.0/" + d.name;
      parent = "P: " + parent + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=1a86\n\n";
      break;
    case Parent::Platform:
    case Parent::NoUart:
      parent = std::string("/devices/platform/serial.") + std::to_string(minor);
      self = parent + "/tty/" + d.name;
      parent = "P: " + parent + "\nE: SUBSYSTEM=platform\n\n";
      break;
    case Parent::None:
      self = std::string("/devices/virtual/tty/") + d.name;
      break;
  }
  std::string text = parent + "P: " + self + "\n";
  if (node) text += std::string("N: ") + d.name + "\n";
  text += std::string("E: SUBSYSTEM=tty\nE: DEVNAME=/dev/") + d.name + "\n";
  // The test bed's isatty() takes a node it backs with a pseudo-terminal for a terminal only
  // under the major number of the kernel's own ttys, 4.
  text += "A: dev=4:" + std::to_string(64 + minor) + "\n";
  if (d.parent == Parent::NoUart) text += "A: type=0\n";
  for (const auto& [key, value] : d.properties) text += "E: " + key + "=" + value + "\n";
  return text + "\n";
}

std::string SysPath(const std::string& record) {
  const std::size_t at = record.rfind("P: ");
  return "/sys" + record.substr(at + 3, record.find('\n', at) - at - 3);
}

// umockdev's test bed, with the device manager's control file of the test's own: present, the
// programs take the manager's path; missing, the scan of /dev.
class TestBed {
 public:
  explicit TestBed(bool manager) : control_(".udev-control") {
    if (manager) WriteFile(control_.path(), "");
    setenv("TARVO_UDEV_CONTROL", control_.path().c_str(), 1);
    bed_ = umockdev_testbed_new();
  }
  ~TestBed() {
    g_object_unref(bed_);
    unsetenv("TARVO_UDEV_CONTROL");
  }
  TestBed(const TestBed&) = delete;
  TestBed& operator=(const TestBed&) = delete;

  std::string Root() const {
    gchar* root = umockdev_testbed_get_root_dir(bed_);
    std::string r = root;
    g_free(root);
    return r;
  }
  // Adds the devices of `record`; the test bed tells their arrival.
  std::string Add(const std::string& record) {
    GError* error = nullptr;
    EXPECT_TRUE(umockdev_testbed_add_from_string(bed_, record.c_str(), &error))
        << (error ? error->message : "");
    if (error) g_error_free(error);
    return SysPath(record);
  }
  // Unplugs the adapter of `record`: tells the port's removal, then takes the adapter away with
  // its port (the test bed reads a device's properties for its news).
  void Remove(const std::string& record) {
    umockdev_testbed_uevent(bed_, SysPath(record).c_str(), "remove");
    umockdev_testbed_remove_device(bed_, SysPath(record).c_str());
    const std::string adapter = "/sys" + record.substr(3, record.find('\n') - 3);
    if (adapter != SysPath(record)) umockdev_testbed_remove_device(bed_, adapter.c_str());
  }
  // Where the node of a device backed by the test bed's pseudo-terminal leads.
  std::string Terminal(const std::string& name) const {
    char target[256];
    const ssize_t n = readlink((Root() + "/dev/" + name).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }
  // A node made for a device the test bed has no pseudo-terminal for: a virtual board's.
  void MakeNode(const std::string& name, const std::string& terminal) const {
    mkdir((Root() + "/dev").c_str(), 0755);
    ASSERT_EQ(symlink(terminal.c_str(), (Root() + "/dev/" + name).c_str()), 0);
  }

 private:
  TempFile control_;
  UMockdevTestbed* bed_ = nullptr;
};

// How often a device has been opened since the count began, by anyone. inotify folds an event
// into the same one unread before it, so the closes are watched as well (an open, then its
// close), and a test reads the count after an open that stays.
class OpenCount {
 public:
  explicit OpenCount(const std::string& terminal) : fd_(inotify_init1(IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(fd_, terminal.c_str(), IN_OPEN | IN_CLOSE), 0) << terminal;
  }
  ~OpenCount() { close(fd_); }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;

  int operator()() {
    Drain();
    return opens_;
  }
  // An open is seen as it is made; what the opener made of the device, once it has let the
  // device go again.
  int closes() {
    Drain();
    return closes_;
  }

 private:
  void Drain() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        opens_ += (e->mask & IN_OPEN) != 0;
        closes_ += (e->mask & IN_CLOSE) != 0;
      }
  }

  int fd_;
  int opens_ = 0;
  int closes_ = 0;
};

// The shown names of a listing.
std::vector<std::string> Listed(serial::SerialLibrary& lib) {
  std::vector<std::string> names;
  for (const int n : serial::ListOpenablePorts(lib)) names.push_back(lib.PortName(n));
  return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const DeviceRow kDevices[] = {
    {"Ch343WithSerialNumber",
     "ttyCH343USB0",
     Parent::Usb,
     {{"ID_VENDOR_FROM_DATABASE", "QinHeng Electronics"},
      {"ID_MODEL_FROM_DATABASE", "CH343 USB to serial"},
      {"ID_VENDOR", "1a86"},
      {"ID_SERIAL_SHORT", "5434012345"},
      {"DEVLINKS",
       "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0 "
       "/dev/serial/by-id/usb-1a86_USB_Single_Serial_5434012345-if00"}},
     true,
     "QinHeng Electronics CH343 USB to serial",
     "5434012345",
     "/dev/serial/by-id/usb-1a86_USB_Single_Serial_5434012345-if00"},
    // No hardware database entry: the device's own words, decoded; no serial number.
    {"ExarWithoutSerialNumber",
     "ttyXRUSB0",
     Parent::Usb,
     {{"ID_VENDOR", "Exar"},
      {"ID_MODEL", "XR21V1410_USB-UART"},
      {"ID_MODEL_ENC", "XR21V1410\\x20USB-UART"},
      {"DEVLINKS", "/dev/serial/by-id/usb-Exar_XR21V1410_USB-UART-if00"}},
     true,
     "Exar XR21V1410 USB-UART",
     "",
     "/dev/serial/by-id/usb-Exar_XR21V1410_USB-UART-if00"},
    {"ImxUart", "ttymxc0", Parent::Platform, {}, true, "", "", ""},
    {"TegraUart", "ttyTHS1", Parent::Platform, {}, true, "", "", ""},
    {"VirtualConsole", "tty0", Parent::None, {}, false, "", "", ""},
    {"LegacyNameWithoutUart", "ttyS3", Parent::NoUart, {}, false, "", "", ""},
};

class UdevListing : public ::testing::TestWithParam<DeviceRow> {};

// Every driver's port is listed by its own name with what the manager tells of it, and is
// opened once at its arrival: a second listing and a drop-down (which lists again) open
// nothing. What is no serial port is neither listed nor opened.
TEST_P(UdevListing, ListsEachPortWithItsNamesAndOpensItOncePerArrival) {
  const DeviceRow& row = GetParam();
  TestBed bed(true);
  bed.Add(Record(row, 3, true));
  OpenCount opens(bed.Terminal(row.name));
  const auto lib = serial::posix::NewPosixLayer();

  const std::vector<std::string> first = Listed(*lib);
  EXPECT_EQ(Has(first, row.name), row.listed) << ::testing::PrintToString(first);
  EXPECT_EQ(opens(), row.listed ? 1 : 0);
  const int n = lib->PortByName(row.name);
  if (row.listed) {
    EXPECT_EQ(lib->PortDescription(n), row.description);
    EXPECT_EQ(lib->PortSerialNumber(n), row.serial);
    EXPECT_EQ(lib->PortStableName(n), row.byId);
    if (*row.byId) {
      EXPECT_EQ(lib->PortByName(row.byId), n) << "by its by-id name";
    }
  }
  for (const char* listing : {"second listing", "drop-down"}) {
    EXPECT_EQ(Listed(*lib), first) << listing;
    EXPECT_EQ(opens(), row.listed ? 1 : 0) << listing;
  }

  // tarvo-cli's line for it: the name, then each of what is known after a tab, the names
  // that find the adapter again labelled.
  std::string line = row.name;
  if (*row.description) line += std::string("\t") + row.description;
  if (*row.serial) line += std::string("\tserial=") + row.serial;
  if (*row.byId) line += std::string("\tby-id=") + row.byId;
  const ProcessResult r = RunProcess({kCli, "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(line + "\n") != std::string::npos, row.listed) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, UdevListing, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.label); });

// A device that went and came back is a new arrival, tried again once; while gone it is not
// listed, and nothing opens it. Each arrival has a pseudo-terminal of its own, as a USB adapter
// plugged in again has a new node.
TEST(UdevArrivals, ADeviceThatWentAndCameBackIsTriedAgainOnce) {
  TestBed bed(true);
  const DeviceRow& row = kDevices[0];
  const std::string record = Record(row, 4, false);
  auto line = std::make_unique<board::Pty>();
  bed.MakeNode(row.name, line->slavePath());
  bed.Add(record);
  const auto lib = serial::posix::NewPosixLayer();
  {
    OpenCount opens(line->slavePath());
    EXPECT_TRUE(Has(Listed(*lib), row.name));
    EXPECT_TRUE(Has(Listed(*lib), row.name));
    EXPECT_EQ(opens(), 1);
    bed.Remove(record);
    ASSERT_TRUE(WaitUntil([&] { return lib->DevicesChanged(); }));
    EXPECT_FALSE(Has(Listed(*lib), row.name));
    EXPECT_EQ(opens(), 1);
  }
  line = std::make_unique<board::Pty>();
  OpenCount opens(line->slavePath());
  bed.MakeNode(row.name, line->slavePath());
  bed.Add(record);
  ASSERT_TRUE(WaitUntil([&] { return lib->DevicesChanged(); }));
  EXPECT_TRUE(Has(Listed(*lib), row.name));
  EXPECT_TRUE(Has(Listed(*lib), row.name));
  EXPECT_EQ(opens(), 1);
}

// A port another program holds at its arrival is tried again at each listing (the drop-down
// the user opens to look again), which resets nothing, the lines being the holder's; once it
// has opened, it is tried no more.
TEST(UdevArrivals, APortBusyAtItsArrivalIsTriedAgainUntilItOpens) {
  TestBed bed(true);
  const DeviceRow& row = kDevices[1];
  bed.Add(Record(row, 5, true));
  OpenCount opens(bed.Terminal(row.name));
  const int holder = open(bed.Terminal(row.name).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(opens(), 1);
  const auto lib = serial::posix::NewPosixLayer();

  EXPECT_FALSE(Has(Listed(*lib), row.name));
  EXPECT_FALSE(Has(Listed(*lib), row.name));
  EXPECT_EQ(opens(), 1 + 2);
  close(holder);
  EXPECT_TRUE(Has(Listed(*lib), row.name));
  EXPECT_TRUE(Has(Listed(*lib), row.name));
  EXPECT_EQ(opens(), 1 + 3);
}

// A command's --port takes a name the device manager made for the adapter, and opens the
// device it names.
class UdevPortNames : public ::testing::TestWithParam<const char*> {};

TEST_P(UdevPortNames, OpenTheDeviceTheyName) {
  TestBed bed(true);
  const auto board = QuietBoard();
  DeviceRow adapter{"",
                    "ttyACM0",
                    Parent::Usb,
                    {{"DEVLINKS",
                      "/dev/serial/by-id/usb-Tarvo_Board_0001-if00 "
                      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:8:1.0"}},
                    true,
                    "",
                    "",
                    ""};
  const std::string record = Record(adapter, 8, false);
  bed.MakeNode(adapter.name, board->path());
  bed.Add(record);
  const ProcessResult r = RunProcess({kCli, "jump-to-iap", "--port", GetParam()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(WaitUntil([&] {
    const auto heard = board->commands();
    return std::find(heard.begin(), heard.end(), "iap") != heard.end();
  })) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Names, UdevPortNames,
                         ::testing::Values("/dev/serial/by-id/usb-Tarvo_Board_0001-if00",
                                           "/dev/serial/by-path/pci-0000:00:14.0-usb-0:8:1.0"),
                         [](const auto& info) {
                           return std::string(std::string_view(info.param).find("by-id") !=
                                                      std::string_view::npos
                                                  ? "ById"
                                                  : "ByPath");
                         });

class StationArrival : public ::testing::Test {
 protected:
  void SetUp() override {
    image = TestTempPath(".bin");
    report = TestTempPath(".jsonl");
    WriteImageFile(image, 300);
  }
  void TearDown() override {
    std::remove(image.c_str());
    std::remove(report.c_str());
  }
  std::vector<std::string> Station() const {
    return {kCli, "flash", "--watch", "--count", "1", "--pace", "ack", "--report", report, image};
  }
  std::string image, report;
};

// With the device manager, a board is a board once the manager has told of it: a node the
// kernel made that the manager has not told of yet is left alone (a station that took it would
// open it before its rights are set), and the board it tells of is the one flashed.
TEST_F(StationArrival, OpensTheBoardTheManagerToldOfNotANodeBeforeIt) {
  TestBed bed(true);
  const auto untold = QuietBoard(), told = QuietBoard();
  OpenCount untoldOpens(untold->path());
  const ProcessResult r = RunProcess(Station(), [&](pid_t) {
    ASSERT_TRUE(WaitUntil([&] { return access(report.c_str(), F_OK) == 0; }, 20000));
    bed.MakeNode("ttyUSB1", untold->path());
    DeviceRow board{"", "ttyUSB2", Parent::Usb, {{"ID_SERIAL_SHORT", "B2"}}, true, "", "", ""};
    const std::string record = Record(board, 6, false);
    bed.MakeNode("ttyUSB2", told->path());
    bed.Add(record);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(told->lastImage(), ReadFile(image));
  EXPECT_EQ(untoldOpens(), 0);
  EXPECT_NE(r.out.find("/dev/ttyUSB2  B2  success"), std::string::npos) << r.out;
}

// A board that another program holds as it arrives: with the device manager the open is made
// on the manager's news, so a refusal then is the port's answer, told at once after one try;
// without a manager, the station sees the kernel's node and gives the port its grace, trying
// again until it opens.
struct GraceRow {
  const char* label;
  bool manager;
  bool flashed;
};

void PrintTo(const GraceRow& r, std::ostream* os) {
  *os << r.label;
}

class StationGrace : public StationArrival, public ::testing::WithParamInterface<GraceRow> {};

TEST_P(StationGrace, TriesAHeldBoardOnceOnTheManagersNewsElseForTheGrace) {
  const GraceRow& row = GetParam();
  TestBed bed(row.manager);
  const auto board = QuietBoard();
  OpenCount opens(board->path());
  int holder = open(board->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(opens(), 1);
  const ProcessResult r = RunProcess(Station(), [&](pid_t) {
    ASSERT_TRUE(WaitUntil([&] { return access(report.c_str(), F_OK) == 0; }, 20000));
    DeviceRow held{"", "ttyUSB3", Parent::Usb, {}, true, "", "", ""};
    const std::string record = Record(held, 7, false);
    bed.MakeNode("ttyUSB3", board->path());
    bed.Add(record);
    // The station's first try, then (within the grace) its second.
    ASSERT_TRUE(WaitUntil([&] { return opens() >= 2; }, 20000));
    if (!row.manager) {
      ASSERT_TRUE(WaitUntil([&] { return opens() >= 3; }, 20000));
    } else {
      // The holder stays until that one try has been refused: an open is seen before the
      // station takes its lock, which would then come after the holder has gone.
      ASSERT_TRUE(WaitUntil([&] { return opens.closes() >= 1; }, 20000));
    }
    close(holder);
    holder = -1;
  });
  if (holder >= 0) close(holder);
  EXPECT_EQ(r.status == 0, row.flashed) << r.err;
  EXPECT_EQ(board->lastImage() == ReadFile(image), row.flashed);
  const std::string outcome = row.flashed ? "success" : std::string(cli::kNotOpenedName);
  EXPECT_NE(r.out.find("/dev/ttyUSB3  -  " + outcome), std::string::npos) << r.out;
  if (row.manager) {
    EXPECT_EQ(opens(), 1 + 1) << "one try on the manager's news";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, StationGrace,
                         ::testing::Values(GraceRow{"DeviceManager", true, false},
                                           GraceRow{"NoDeviceManager", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
