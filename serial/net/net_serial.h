// Serial ports on the network as ports of a serial layer: rfc2217://HOST:PORT and
// socket://HOST:PORT (serial/net/net_url.h), each given a number past every number the
// system's layer and the in-program board give, at the first time it is named. Nothing is
// connected before the port is opened: a network port is listed by its name alone, since a
// connection made to look would take the port from whoever holds it.
// Errors: as the serial layer's; a refused open also says why in OpenRefusal (the host's
// reason, or the server's own words).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_router.h"
#include "serial/serial_library.h"

namespace serial::net {

// After kMaxPort and the in-program board's number.
inline constexpr int kFirstNetPort = kMaxPort + 2;

// The number a network port's name goes by in this process, given at its first sight; 0 for
// a name without one of the two schemes. Safe from any thread.
int NetPortNumber(std::string_view name);
// The name a number was given for; empty for a number that is not a network port's.
std::string NetPortName(int port);

inline constexpr int kDefaultConnectTimeoutMs = 5000;
// How long an open waits for the server: the connection, then its first answer. For every
// layer of the process.
void SetConnectTimeoutMs(int ms);

// A layer of network ports alone, one connection at a time.
std::unique_ptr<SerialLibrary> NewNetLibrary();

// The system's serial layer with the network ports beside it: every call goes to the layer
// whose port it names, and a listing is the system's, then the network ports named to it.
class WithNetPorts : public PortRouter {
 public:
  explicit WithNetPorts(SerialLibrary& system);
  // Owning the system's layer, for a thread of its own.
  explicit WithNetPorts(std::unique_ptr<SerialLibrary> system);
  ~WithNetPorts() override;

  // Lists the network port `name` after the system's ports from now on, without connecting
  // to it: its number, or 0 for a name without one of the two schemes.
  int ListNetPort(std::string_view name);
  // Lists it no more; its number stays its own in this process.
  void UnlistNetPort(std::string_view name);

  int PortByName(std::string_view name) override;
  void SetIdleHook(std::function<void()> hook) override;

 protected:
  SerialLibrary& Of(int port) const override { return port >= kFirstNetPort ? *net_ : system_; }
  SerialLibrary& System() const override { return system_; }
  std::vector<int> ListedBeside() const override { return listed_; }
  // A listing's try would connect, and take the port from whoever holds it.
  int TryBeside(int) override { return kOk; }

 private:
  std::vector<int> listed_;
  std::unique_ptr<SerialLibrary> owned_;
  SerialLibrary& system_;
  std::unique_ptr<SerialLibrary> net_;
};

}  // namespace serial::net
