// A server of the test's own on 127.0.0.1.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wait_until.h"

// A server's listening socket on a free loopback port: it tells whether anyone connected, and
// takes one connection to talk on. Until then it is a server that accepts (the system does, from
// its backlog) and never says a word.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  std::string Url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }
  // A connection waits to be taken: the kernel completes it whether or not it is accepted.
  bool ConnectionWaiting(int waitMs = 0) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0;
  }
  bool Accept() {
    client_ = ::accept(fd_, nullptr, nullptr);
    return client_ >= 0;
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  std::string Received(std::size_t count) const {
    std::string got;
    WaitUntil([&] {
      char buffer[256];
      pollfd p{client_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      }
      return got.size() >= count;
    });
    return got;
  }
  // What the client has sent within `waitMs`, for a server that answers as it goes: empty
  // when nothing came, nullopt once the client has gone.
  std::optional<std::string> Take(int waitMs) const {
    char buffer[256];
    pollfd p{client_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return std::string();
    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, client_ = -1, port_ = 0;
};
