// The few socket calls a network serial port needs, over the system's sockets (BSD sockets on
// POSIX). Errors: Connect says the host's reason in words; the rest answer kBroken for a
// connection that is gone (reset, or given up by the keep-alive), with the reason in
// LastSocketError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace serial::net {

using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kWouldBlock = -1;
inline constexpr int kBroken = -2;

struct Connected {
  Socket socket = kNoSocket;
  std::string why;  // when not connected: refused, unreachable, no such host, no answer
};
// Tries each address of `host` in turn within `timeoutMs` altogether. The socket is
// non-blocking, sends each write at once (no coalescing: an acknowledged download waits on
// every packet) and has a keep-alive, so a server that vanishes without a word is found gone.
Connected Connect(const std::string& host, int port, int timeoutMs);
void CloseSocket(Socket s);

// Bytes received (> 0), 0 once the server has closed, kWouldBlock or kBroken.
int Receive(Socket s, char* buffer, int size);
// Bytes taken (> 0), kWouldBlock or kBroken.
int SendSome(Socket s, const char* bytes, int count);

inline constexpr int kReadable = 1;  // bytes, or the end: a read tells which
inline constexpr int kWritable = 2;
inline constexpr int kOtherReady = 4;
// Waits until the socket can be read (or, with `write`, written) or one of `also` can be
// read, or `timeoutMs` (-1: no limit) has passed: the kReadable, kWritable and kOtherReady
// that hold, or 0. A signal ends the wait as a time-out would.
int Wait(Socket s, bool write, const std::vector<std::intptr_t>& also, int timeoutMs);

std::string LastSocketError();

}  // namespace serial::net
