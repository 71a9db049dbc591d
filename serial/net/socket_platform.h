// What each system's socket file gives the one connection rule (socket.cpp): a look-up of the
// host's addresses and one connection attempt to one of them, with the system's error codes.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <string>

#include "serial/net/socket.h"

namespace serial::net {

// The addresses of a host, given back to the system at the end.
struct AddressList {
  addrinfo* first = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (first) freeaddrinfo(first);
  }
};

// The addresses of `host` for `port`: empty, or the reason none were found in words.
std::string LookUp(const std::string& host, int port, AddressList& list);
// One connection attempt within `timeoutMs`: 0 with `out` set, or the system's error code.
int TryConnect(const addrinfo& address, int timeoutMs, Socket& out);
// The system's code for a connection that timed out.
int TimedOutCode();
// A connection's failure in words.
std::string ConnectReason(int code);

}  // namespace serial::net
