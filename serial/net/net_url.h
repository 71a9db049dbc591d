// Serial ports on the network, named as board-farm tools and flashers name them:
// rfc2217://HOST:PORT (telnet with the COM-PORT-OPTION, by which the client sets the remote
// line) and socket://HOST:PORT (the bytes alone). HOST is a name, an IPv4 address or an IPv6
// address in brackets. Errors: nullopt for a text that is not such an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace serial::net {

enum class Scheme { Rfc2217, Socket };

struct NetAddress {
  Scheme scheme = Scheme::Rfc2217;
  std::string host;  // without the brackets of an IPv6 address
  int port = 0;      // 1 to 65535
};

// Whether `name` begins with one of the two schemes: such a name is a network port, and one
// that does not parse is told as a bad address rather than looked for as a device.
bool IsNetUrl(std::string_view name);
std::optional<NetAddress> ParseNetUrl(std::string_view name);

}  // namespace serial::net
