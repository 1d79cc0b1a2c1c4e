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

// A port that no process of this test run has been given before and that a
// program could bind a moment ago without SO_REUSEADDR (as Windows programs
// bind): picked at random below the kernel's range for the local ports of
// outgoing connections, the kernel's own pick when none there is free.
// Each port is claimed once per run by a file named after it in the
// directory $ZORVIK_TEST_PORTS, which every process of the run shares
// (ctest and scripts/test.sh set it); without it, once per process.
// Throws std::runtime_error when no socket can be bound.
int FreeTcpPort();
// That many distinct free ports.
std::vector<int> FreeTcpPorts(std::size_t count);
// Whether no socket listens on 127.0.0.1:port: a server binding as Linux
// servers do (SO_REUSEADDR) would succeed right now, whatever connections
// of an earlier listener linger in TIME_WAIT. For seeing that a program
// released its port, or never opened it.
bool NoListenerOn(int port);

// A socket bound to 127.0.0.1 on a port the kernel picks (from its range for
// outgoing connections), not yet listening; throws std::runtime_error.
TFd BindAnyLoopbackPort();
// The port a socket is bound to; throws std::runtime_error.
int BoundPort(const TFd& socket);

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
