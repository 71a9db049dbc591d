// How serial programs on one system keep off a port that another one uses: the terminal's
// exclusive flag (TIOCEXCL), the UUCP lock file ("LCK..name" in the lock folder, holding its
// owner's process id as ten ASCII digits and a newline) and flock. Two readers of one line
// take each other's bytes, so a port held any of these ways counts as busy. Who holds it, where
// no lock file says, is found among the descriptors other processes hold open on the device,
// as /proc shows them on Linux: a walk through every descriptor of the system, which costs
// about a second on a machine with 100 000 open, so it is made only for a port already known
// to be held.
// Nothing here fails: a lock folder this user may not write leaves the port unlocked, and
// processes the system does not let us look into are not counted.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace serial::posix {

// TARVO_LOCK_DIR when set, else the system's lock folder (/run/lock, else /var/lock).
std::string LockFolder();

// The lock file's name for a device: the path below /dev/ with '/' as '_' ("LCK..ttyUSB0",
// "LCK..pts_3"); a link is named by the device it leads to.
std::string LockFileName(const std::string& devicePath);

// The process id in the device's lock file when that process still runs (another's, not
// ours); -1 when a lock stands whose owner cannot be read; 0 when there is none. A lock
// whose process is gone, or has ended and waits to be reaped, is stale and removed on the way.
int LockHolder(const std::string& devicePath);

// One program's lock on a device, released by Release or at destruction.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock: 0 when taken, or when the folder lets us take none; otherwise what
  // LockHolder gives for the lock that stands.
  int Acquire(const std::string& devicePath);
  // Removes the lock file, if it is still ours.
  void Release();

 private:
  std::string file_;
};

// Whether the terminal open on `fd` carries the exclusive flag (set by whoever holds it so,
// since root's open passes the flag by); false where the system cannot say (TIOCGEXCL, Linux
// 3.8 on).
bool ExclusiveFlagSet(int fd);

// What one process has open: character devices by descriptor, and the pseudo-terminal
// pairs whose master side it holds, by number.
struct ProcessHolds {
  int pid;
  std::vector<std::pair<int, dev_t>> devices;
  std::vector<std::string> masters;
};
// One look at every process the system lets us see (on Linux; elsewhere none).
std::vector<ProcessHolds> LookAtProcesses();

// A process other than the far end that has the device open, or 0. The far end of a
// pseudo-terminal (the process holding its master side, such as a virtual board) keeps a
// descriptor of the device too; that one is no second reader and is not counted, nor is
// `ownFd`, this process's own descriptor of the device.
int HolderAmong(const std::vector<ProcessHolds>& processes, const std::string& devicePath,
                int ownFd = -1);
// HolderAmong, with a fresh look at the processes.
int OtherHolder(const std::string& devicePath, int ownFd = -1);

// The group the device belongs to, whose members may open it ("dialout" on Debian); empty
// where its members may not read and write it.
std::string DeviceGroup(const std::string& devicePath);

}  // namespace serial::posix
