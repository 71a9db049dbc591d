// Winsock's sockets are not yet wired to the window's waits: an open of a network port says
// so, and nothing else is reached without an open socket.
#include "serial/net/socket.h"

namespace serial::net {

Connected Connect(const std::string&, int, int) {
  return {kNoSocket, "network ports are not yet supported on Windows"};
}
void CloseSocket(Socket) {}
int Receive(Socket, char*, int) {
  return kBroken;
}
int SendSome(Socket, const char*, int) {
  return kBroken;
}
int Wait(Socket, bool, const std::vector<std::intptr_t>&, int) {
  return 0;
}
std::string LastSocketError() {
  return {};
}

}  // namespace serial::net
