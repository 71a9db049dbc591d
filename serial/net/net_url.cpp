/*
 * Tells by its scheme prefix whether a name is a network port's, and splits such a name into
 * scheme, host and port number. Both public functions go through the same prefix table, so they
 * agree on what counts as a network port. Nothing is looked up or connected here.
 */
#include "serial/net/net_url.h"

#include <charconv>

namespace serial::net {
namespace {

struct SchemeName {
  Scheme scheme;
  std::string_view prefix;
};
// Kept in lower case: the comparison lowers the name's letters but not the prefix's.
constexpr SchemeName kSchemes[] = {{Scheme::Rfc2217, "rfc2217://"}, {Scheme::Socket, "socket://"}};

// Scheme names are case-blind, as in any URL.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsNetUrl(std::string_view name) {
  for (const SchemeName& s : kSchemes)
    if (StartsWithNoCase(name, s.prefix)) return true;
  return false;
}

std::optional<NetAddress> ParseNetUrl(std::string_view name) {
  NetAddress a;
  std::string_view rest;
  for (const SchemeName& s : kSchemes) {
    if (StartsWithNoCase(name, s.prefix)) {
      a.scheme = s.scheme;
      rest = name.substr(s.prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  // A trailing slash or a query (pyserial's "?logging=debug") names nothing of the line.
  if (const std::size_t end = rest.find_first_of("/?"); end != std::string_view::npos)
    rest = rest.substr(0, end);
  std::string_view host, port;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // "[::1]:4000" has its bracket at 4, giving host "::1" and port "4000".
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // An IPv6 address without its brackets cannot be told from its port.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || port.empty()) return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first non-digit, so "80x" is caught by the end check, while "70000"
  // converts and fails the range.
  if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    return std::nullopt;
  a.host = std::string(host);
  a.port = number;
  return a;
}

}  // namespace serial::net
