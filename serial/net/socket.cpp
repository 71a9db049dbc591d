/*
 * Makes one connection out of a host's several addresses: the look-up fills a list, and each
 * address is tried until one connects or the shared deadline passes.
 */
#include <chrono>

#include "serial/net/socket.h"
#include "serial/net/socket_platform.h"

namespace serial::net {

Connected Connect(const std::string& host, int port, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Connected c;
  AddressList addresses;
  if (std::string why = LookUp(host, port, addresses); !why.empty()) {
    c.why = std::move(why);
    return c;
  }
  // Each address in turn (a name's IPv6 one, then its IPv4 one), within the time altogether.
  int lastError = TimedOutCode();
  for (const addrinfo* a = addresses.first; a; a = a->ai_next) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // With no time left, the last attempt's error stands, or the time-out code if there was none.
    if (left <= 0) break;
    lastError = TryConnect(*a, static_cast<int>(left), c.socket);
    if (lastError == 0) return c;
  }
  // Rounded up to whole seconds: 1500 ms is told as 2 s.
  c.why = lastError == TimedOutCode()
              ? "the host did not answer within " + std::to_string((timeoutMs + 999) / 1000) + " s"
              : ConnectReason(lastError);
  return c;
}

}  // namespace serial::net
