// The socket calls over Winsock. A wait that also watches other handles (the console's input,
// a stop event) ties the socket's readiness to an event of its own (WSAEventSelect), since
// WSAPoll takes sockets alone.
// Winsock's headers go before windows.h, and the keep-alive's after them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include <string>

#include "serial/net/socket.h"
#include "serial/net/socket_platform.h"
#include "system/error_text.h"

namespace serial::net {
namespace {

// As on POSIX: a server whose host vanished is found gone within about this long once idle.
constexpr unsigned long kKeepIdleMs = 5000;
constexpr unsigned long kKeepIntervalMs = 1000;

// Winsock is started once, for the process's life.
bool Started() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void TuneSocket(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr, nullptr);
  // Every segment acknowledged at once: a server that holds back the rest of a block until
  // its first part is acknowledged would otherwise wait out the delayed acknowledgement (up
  // to 200 ms on Windows) at every block. A system without the control refuses it and keeps
  // its delay.
  DWORD everySegment = 1;
  WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &returned,
           nullptr, nullptr);
}

}  // namespace

std::string ConnectReason(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return "the connection was refused (nothing listens at that port)";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return "the host is unreachable";
    case WSAETIMEDOUT:
      return "the host did not answer";
    default:
      WSASetLastError(error);
      return sys::LastErrorText();
  }
}

std::string LookUp(const std::string& host, int port, AddressList& list) {
  if (!Started()) return "the system's sockets did not start: " + sys::LastErrorText();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const int e = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list.first);
  if (e == 0) return {};
  if (e == WSAHOST_NOT_FOUND || e == WSANO_DATA) return "no such host";
  return "the host name could not be looked up: " + ConnectReason(e);
}

int TryConnect(const addrinfo& a, int timeoutMs, Socket& out) {
  const SOCKET s = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  int error = 0;
  if (::connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      // select, not WSAPoll: WSAPoll does not report a refused connection on every version.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      const int n = select(0, nullptr, &writable, &failed, &tv);
      int size = sizeof error;
      if (n == 0) {
        error = WSAETIMEDOUT;
      } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        error = WSAGetLastError();
      }
    }
  }
  if (error != 0) {
    closesocket(s);
    return error;
  }
  TuneSocket(s);
  out = static_cast<Socket>(s);
  return 0;
}

int TimedOutCode() {
  return WSAETIMEDOUT;
}

void CloseSocket(Socket s) {
  if (s != kNoSocket) closesocket(static_cast<SOCKET>(s));
}

int Receive(Socket s, char* buffer, int size) {
  const int n = ::recv(static_cast<SOCKET>(s), buffer, size, 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kBroken;
}

int SendSome(Socket s, const char* bytes, int count) {
  const int n = ::send(static_cast<SOCKET>(s), bytes, count, 0);
  if (n >= 0) return n;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kBroken;
}

int Wait(Socket s, bool write, const std::vector<std::intptr_t>& also, int timeoutMs) {
  const SOCKET sock = static_cast<SOCKET>(s);
  WSAPOLLFD p{sock, static_cast<SHORT>(POLLRDNORM | (write ? POLLWRNORM : 0)), 0};
  const auto readiness = [&] {
    int ready = 0;
    if (p.revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) ready |= kReadable;
    if (p.revents & POLLWRNORM) ready |= kWritable;
    return ready;
  };
  if (also.empty()) {
    if (WSAPoll(&p, 1, timeoutMs) <= 0) return 0;
    return readiness();
  }
  // What is ready already is said at once: the event tells of changes only.
  if (WSAPoll(&p, 1, 0) > 0) return readiness();
  const HANDLE event = WSACreateEvent();
  WSAEventSelect(sock, event, FD_READ | FD_CLOSE | (write ? FD_WRITE : 0));
  std::vector<HANDLE> handles{event};
  for (const std::intptr_t h : also) handles.push_back(reinterpret_cast<HANDLE>(h));
  const DWORD n = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                         timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  // Back to a plain non-blocking socket.
  WSAEventSelect(sock, nullptr, 0);
  WSACloseEvent(event);
  if (n == WAIT_OBJECT_0) {
    p.revents = 0;
    return WSAPoll(&p, 1, 0) > 0 ? readiness() : kReadable;
  }
  if (n > WAIT_OBJECT_0 && n < WAIT_OBJECT_0 + handles.size()) return kOtherReady;
  return 0;
}

std::string LastSocketError() {
  return sys::LastErrorText();
}

}  // namespace serial::net
