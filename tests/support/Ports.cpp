#include "tests/support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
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

constexpr int DefaultEphemeralLow = 32768;
constexpr int PickedSpan = 16384;
constexpr int MinPickedPort = 1024;
constexpr int MaxPicks = 64;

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

// The lowest local port the kernel gives an outgoing connection.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : DefaultEphemeralLow;
}

// A port below the kernel's range for outgoing connections: between its
// pick and a server's bind, no connection of any process can take it as its
// local port, as one could take a port the kernel picked from that range.
TFd BindPickedPort() {
  const int end = EphemeralLow();
  const int first = std::max(MinPickedPort, end - PickedSpan);
  std::random_device random;
  std::uniform_int_distribution<int> pick(first, end - 1);
  for (int attempt = 0; first < end && attempt < MaxPicks; ++attempt) {
    TFd socket = BindLoopback(pick(random));
    if (socket.Valid()) return socket;
  }
  return BindAnyLoopbackPort();
}

} // namespace

int FreeTcpPort() { return BoundPort(BindPickedPort()); }

std::vector<int> FreeTcpPorts(std::size_t count) {
  std::vector<TFd> held;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    held.push_back(BindPickedPort());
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
