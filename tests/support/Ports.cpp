#include "tests/support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testsupport {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

namespace {

// A socket bound to 127.0.0.1:port, or an invalid one when the bind fails.
// For a given port it binds as servers do (SO_REUSEADDR), so connections
// lingering in TIME_WAIT do not count as taking the port.
TFd BindLoopback(int port) {
  TFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  if (port != 0) ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = Loopback(port);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return TFd();
  return socket;
}

int BoundPort(const TFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
  return ntohs(address.sin_port);
}

TFd BindAnyLoopbackPort() {
  TFd socket = BindLoopback(0);
  if (!socket.Valid())
    throw std::runtime_error(std::string("bind 127.0.0.1:0: ") + std::strerror(errno));
  return socket;
}

} // namespace

int FreeTcpPort() { return BoundPort(BindAnyLoopbackPort()); }

std::vector<int> FreeTcpPorts(std::size_t count) {
  std::vector<TFd> held;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(BindAnyLoopbackPort());
    ports.push_back(BoundPort(held.back()));
  }
  return ports;
}

bool IsTcpPortFree(int port) { return BindLoopback(port).Valid(); }

THeldPort::THeldPort() : Socket(BindAnyLoopbackPort()), HeldPort(BoundPort(Socket)) {
  if (::listen(Socket.Get(), 1) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
}

THeldPort::THeldPort(int port) : Socket(BindLoopback(port)), HeldPort(port) {
  if (!Socket.Valid() || ::listen(Socket.Get(), 1) != 0)
    throw std::runtime_error("cannot hold port " + std::to_string(port) + ": " +
                             std::strerror(errno));
}

} // namespace testsupport
