/*
 * The socket calls over POSIX descriptors. A connection is looked up, attempted without blocking
 * and tuned once it is up; after that, reads, writes and waits work on the bare descriptor, with
 * no state kept here. Reads and writes start again after a signal and turn errno into kWouldBlock
 * or kBroken.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "serial/net/socket.h"
#include "serial/net/socket_platform.h"
#include "system/error_text.h"

namespace serial::net {
namespace {

// A server whose host vanished is found gone within about this long once idle, and a write
// it never acknowledges gives up after kUnacknowledgedMs.
constexpr int kKeepIdleS = 5;
constexpr int kKeepIntervalS = 1;
// Taken alone, the keep-alive numbers come to about 8 s: 5 s of silence, then three probes 1 s
// apart.
constexpr int kKeepCount = 3;
constexpr unsigned kUnacknowledgedMs = 10000;

// The result is dropped: an option the system refuses leaves its default in place and the
// connection goes on.
void SetOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

void TuneSocket(int fd) {
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
  SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
#endif
#ifdef TCP_USER_TIMEOUT
  // In milliseconds, where the keep-alive options above take seconds.
  SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedMs));
#endif
}

}  // namespace

std::string ConnectReason(int error) {
  switch (error) {
    case ECONNREFUSED:
      return "the connection was refused (nothing listens at that port)";
    case ENETUNREACH:
    case EHOSTUNREACH:
      return "the host is unreachable";
    case ETIMEDOUT:
      return "the host did not answer";
    default:
      return std::strerror(error);
  }
}

// `list` must come in empty, since its pointer is overwritten; its destructor frees what is stored
// here.
std::string LookUp(const std::string& host, int port, AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, the same address could be listed once for each type.
  hints.ai_socktype = SOCK_STREAM;
  // Leaves out address families this machine has no address of its own for, so no attempt is spent
  // on them.
  hints.ai_flags = AI_ADDRCONFIG;
  const int e = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list.first);
  if (e == 0) return {};
  if (e == EAI_NONAME || e == EAI_NODATA) return "no such host";
  return std::string("the host name could not be looked up: ") + gai_strerror(e);
}

// `out` is written on success alone; on failure the descriptor is closed here and the caller has
// nothing to release.
int TryConnect(const addrinfo& a, int timeoutMs, Socket& out) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return errno;
  int error = 0;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    error = errno;
    // A non-blocking connect normally ends here, with the attempt still under way; other errors
    // are final.
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        n = poll(&p, 1, timeoutMs);
      } while (n < 0 && errno == EINTR);
      socklen_t size = sizeof error;
      if (n == 0) {
        error = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  TuneSocket(fd);
  out = fd;
  return 0;
}

int TimedOutCode() {
  return ETIMEDOUT;
}

void CloseSocket(Socket s) {
  // A Connected that got no socket can be passed on as it is.
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

int Receive(Socket s, char* buffer, int size) {
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<std::size_t>(size), 0);
#ifdef TCP_QUICKACK
    // Acknowledged at once, not some 40 ms later: a server that holds back the rest of a
    // block until its first part is acknowledged (ser2net by default) would otherwise pace
    // everything received to one piece per delayed acknowledgement. The system clears the
    // option again by itself, so it is set after every read.
    if (n > 0) SetOption(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, 1);
#endif
    // 0 is passed through as the server's close, distinct from kWouldBlock, which means nothing
    // has arrived yet.
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kBroken;
  }
}

int SendSome(Socket s, const char* bytes, int count) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the process. Fewer than `count` bytes may be taken, and the caller sends the
    // rest.
    const ssize_t n =
        ::send(static_cast<int>(s), bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kBroken;
  }
}

int Wait(Socket s, bool write, const std::vector<std::intptr_t>& also, int timeoutMs) {
  // The socket holds index 0 and `also` follows from 1, which the checks below rely on.
  std::vector<pollfd> fds{
      {static_cast<int>(s), static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0}};
  for (const std::intptr_t fd : also) fds.push_back({static_cast<int>(fd), POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return 0;
  int ready = 0;
  // A hang-up or error counts as readable, so that the caller's next read finds out what happened.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready |= kReadable;
  if (fds[0].revents & POLLOUT) ready |= kWritable;
  for (std::size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents) ready |= kOtherReady;
  return ready;
}

std::string LastSocketError() {
  return sys::LastErrorText();
}

}  // namespace serial::net
