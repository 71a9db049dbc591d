#include "serial/port.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "system/host.h"

namespace serial {

namespace {

std::vector<ListedPort> TryEveryPort(SerialLibrary& lib, bool withLeftOut) {
  lib.BeginListing();
  // The system's own list where it keeps one; else every number. Either way a port is listed
  // only once it has opened. The number travels with the port, the name is for the user.
  std::vector<int> candidates;
  if (auto present = lib.PresentPorts()) {
    candidates = std::move(*present);
  } else {
    for (int n = 0; n <= kMaxPort; ++n) candidates.push_back(n);
  }
  const std::vector<int> opened = lib.TryOpen(candidates);
  std::vector<ListedPort> ports;
  for (std::size_t i = 0; i < candidates.size() && i < opened.size(); ++i) {
    const int n = candidates[i];
    ListedPort p;
    p.number = n;
    p.refusal = opened[i];
    if (p.opens()) {
      ports.push_back(std::move(p));
    } else if (withLeftOut && p.busy()) {
      p.holder = lib.PortHolder(n);
      p.holderName = sys::ProcessName(p.holder);
      ports.push_back(std::move(p));
    } else if (withLeftOut && p.refusal == kErrDenied) {
      p.group = lib.PortGroup(n);
      ports.push_back(std::move(p));
    }
  }
  lib.EndListing();
  return ports;
}

}  // namespace

std::vector<int> ListOpenablePorts(SerialLibrary& lib) {
  std::vector<int> numbers;
  for (const ListedPort& p : TryEveryPort(lib, false)) numbers.push_back(p.number);
  return numbers;
}

std::vector<ListedPort> ListAllPorts(SerialLibrary& lib) {
  return TryEveryPort(lib, true);
}

std::string HolderText(int holder, const std::string& holderName) {
  if (holder <= 0) return {};
  std::string text = "process " + std::to_string(holder);
  if (!holderName.empty()) text += ", " + holderName;
  return text;
}

std::string HolderText(int holder) {
  return HolderText(holder, sys::ProcessName(holder));
}

std::string JoinGroupText(const std::string& group) {
  if (group.empty()) return {};
  return "join the group " + group + " (sudo usermod -aG " + group + " $USER) and log in again";
}

std::vector<int> OpenAllWithDeadline(const std::vector<int>& ports, std::function<int(int)> open,
                                     int deadlineMs) {
  // Shared with the threads, which may outlive this call.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> results;
    std::size_t answered = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.assign(ports.size(), kErrStalled);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    std::thread([shared, open, i, port = ports[i]] {
      const int result = open(port);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->results[i] = result;
      ++shared->answered;
      shared->done.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->done.wait_for(lock, std::chrono::milliseconds(deadlineMs),
                        [&] { return shared->answered == ports.size(); });
  return shared->results;
}

namespace {

// Modem lines dropped, the line set by `setLine`, then both directions flushed.
template <class SetLine>
int Configure(SerialLibrary& lib, int port, SetLine setLine) {
  lib.SerialControlA(port, 0);
  lib.SerialControlB(port, 0);
  const int settings = setLine();
  lib.SerialFlush(port, kFlushBoth);
  return settings;
}

}  // namespace

int ConfigureOpenedPort(SerialLibrary& lib, int port, int baudCode, int mode) {
  return Configure(lib, port, [&] { return lib.SerialSetParams(port, baudCode, mode); });
}

int ConfigureOpenedPortAtRate(SerialLibrary& lib, int port, int baud, int mode, std::string& why) {
  return Configure(lib, port, [&] { return lib.SerialSetRate(port, baud, mode, why); });
}

int PortLink::Write(std::string_view bytes) {
  if (!lastSent_) return lib_.SerialWrite(port_, bytes.data(), static_cast<int>(bytes.size()));
  // The copy is what goes out, so that a caller may pass a view of its own kept bytes.
  if (bytes.data() != lastSent_->data() || bytes.size() != lastSent_->size())
    lastSent_->assign(bytes.data(), bytes.size());
  return lib_.SerialWrite(port_, lastSent_->data(), static_cast<int>(lastSent_->size()));
}

}  // namespace serial
