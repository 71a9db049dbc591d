/*
 * Merges the system's ports with those listed beside them, and returns open results in the order
 * asked, since the listing pairs them with ports by index.
 */
#include "serial/port_router.h"

#include <algorithm>
#include <utility>

namespace serial {

std::optional<std::vector<int>> PortRouter::PresentPorts() {
  const std::vector<int> beside = ListedBeside();
  std::optional<std::vector<int>> present = System().PresentPorts();
  // An empty optional passes through here, so the caller still knows to try every number.
  if (beside.empty()) return present;
  std::vector<int> ports;
  if (present) {
    ports = std::move(*present);
  } else {
    for (int n = 0; n <= kMaxPort; ++n) ports.push_back(n);
  }
  ports.insert(ports.end(), beside.begin(), beside.end());
  return ports;
}

std::vector<int> PortRouter::TryOpen(const std::vector<int>& ports) {
  const std::vector<int> beside = ListedBeside();
  const auto isBeside = [&](int n) {
    return std::find(beside.begin(), beside.end(), n) != beside.end();
  };
  std::vector<int> system;
  for (int n : ports)
    if (!isBeside(n)) system.push_back(n);
  const std::vector<int> systemResults = System().TryOpen(system);
  std::vector<int> results;
  // With 9 beside, ports {3, 9, 4} take systemResults[0], TryBeside(9), systemResults[1]; a
  // missing system answer becomes kErrFail, keeping one result per port.
  std::size_t next = 0;
  for (int n : ports) {
    if (isBeside(n)) {
      results.push_back(TryBeside(n));
    } else {
      results.push_back(next < systemResults.size() ? systemResults[next] : kErrFail);
      ++next;
    }
  }
  return results;
}

}  // namespace serial
