// TCP ports on 127.0.0.1 for test servers: free ones, and ones deliberately
// kept busy.
#pragma once

#include "tests/support/Fd.h"

#include <netinet/in.h>

#include <cstddef>
#include <vector>

namespace testsupport {

// The address 127.0.0.1:port.
sockaddr_in Loopback(int port);

// A port that was free on 127.0.0.1 a moment ago: picked at random below the
// kernel's range for the local ports of outgoing connections (the kernel's
// own pick when none there is free), bound, released. Throws
// std::runtime_error when no socket can be bound.
int FreeTcpPort();
// That many distinct free ports (all held at once while picking).
std::vector<int> FreeTcpPorts(std::size_t count);
// Whether a listener could bind 127.0.0.1:port right now (as servers bind,
// with SO_REUSEADDR).
bool IsTcpPortFree(int port);

// Keeps a port busy with a listening socket on 127.0.0.1 for its lifetime, so
// a program that tries to listen on it fails. Never accepts.
class THeldPort {
public:
  // Picks a free port.
  THeldPort();
  // Takes the given port; throws std::runtime_error when it is not free.
  explicit THeldPort(int port);
  int Port() const { return HeldPort; }

private:
  TFd Socket;
  int HeldPort = 0;
};

} // namespace testsupport
