#pragma once
// A TCP socket on 127.0.0.1 at a port the system chooses, for a test's own listener (a printer
// on the network, a server that reads requests off the wire) or for a port that is free.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace pelmo::testing {

struct LoopbackSocket {
  int descriptor = -1;
  int port = 0;
};

// Listening with `backlog` waiting connections; the caller closes it.
inline LoopbackSocket listenOnLoopback(int backlog = 8) {
  LoopbackSocket bound;
  bound.descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bound.descriptor < 0 || ::bind(bound.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(bound.descriptor, backlog) != 0 ||
      ::getsockname(bound.descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (bound.descriptor >= 0) ::close(bound.descriptor);
    throw std::runtime_error("no loopback port to listen on");
  }
  bound.port = ntohs(address.sin_port);
  return bound;
}

// A loopback port that was free a moment ago.
inline int freeLoopbackPort() {
  const LoopbackSocket bound = listenOnLoopback(1);
  ::close(bound.descriptor);
  return bound.port;
}

}  // namespace pelmo::testing
