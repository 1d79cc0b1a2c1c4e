#include "tests/support/Ports.h"

#include "tests/support/System.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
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
constexpr int MaxKernelPicks = 64;

enum class TBind { Exclusive, ReuseAddress };

// A socket bound to 127.0.0.1:port, or an invalid one when the bind fails.
// Without SO_REUSEADDR a bind fails while connections of an earlier listener
// linger in TIME_WAIT on the port, as it does for a Windows program; with
// it, as Linux servers bind, only a socket bound there now stops it.
TFd BindLoopback(int port, TBind mode) {
  TFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) throw std::runtime_error(ErrnoText("socket"));
  const int one = 1;
  if (mode == TBind::ReuseAddress)
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in address = Loopback(port);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return TFd();
  return socket;
}

} // namespace

int BoundPort(const TFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error(ErrnoText("getsockname"));
  return ntohs(address.sin_port);
}

TFd BindAnyLoopbackPort() {
  TFd socket = BindLoopback(0, TBind::Exclusive);
  if (!socket.Valid()) throw std::runtime_error(ErrnoText("bind 127.0.0.1:0"));
  return socket;
}

namespace {

// The lowest local port the kernel gives an outgoing connection.
int EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : DefaultEphemeralLow;
}

// Makes the port this run's: false when a process of the run (this one
// included) already had it. The claim is a file created exclusively, so two
// processes picking at once cannot both win (without a claims directory,
// this process's memory stands in); it stays for the whole run,
// since a port given to a test may still be in use, or in TIME_WAIT, when
// that test's process has ended.
bool Claim(int port) {
  const char* dir = std::getenv("ZORVIK_TEST_PORTS");
  if (dir == nullptr || *dir == '\0') {
    static std::mutex lock;
    static std::set<int> claimed;
    const std::scoped_lock guard(lock);
    return claimed.insert(port).second;
  }
  std::error_code ignored; // another process may make it at the same moment
  std::filesystem::create_directories(dir, ignored);
  const std::string path = std::string(dir) + "/" + std::to_string(port);
  const TFd file(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644));
  if (file.Valid()) return true;
  if (errno == EEXIST) return false;
  throw std::runtime_error(ErrnoText("cannot claim a port in " + std::string(dir)));
}

bool FreeForAnyProgram(int port) { return BindLoopback(port, TBind::Exclusive).Valid(); }

// A port below the kernel's range for outgoing connections: between its
// pick and a server's bind, no connection of any process can take it as its
// local port, as one could take a port the kernel picked from that range.
// The walk starts at random and goes round the whole span, so the processes
// of a run seldom meet and a port left free anywhere in it is found.
int PickPort() {
  const int end = EphemeralLow();
  const int first = std::max(MinPickedPort, end - PickedSpan);
  if (first < end) {
    std::random_device random;
    const int start = std::uniform_int_distribution<int>(first, end - 1)(random);
    for (int step = 0; step < end - first; ++step) {
      const int port = first + (start - first + step) % (end - first);
      if (Claim(port) && FreeForAnyProgram(port)) return port;
    }
  }
  for (int attempt = 0; attempt < MaxKernelPicks; ++attempt) {
    const int port = BoundPort(BindAnyLoopbackPort());
    if (Claim(port)) return port;
  }
  throw std::runtime_error("no free port left to claim for this test run");
}

} // namespace

int FreeTcpPort() { return PickPort(); }

std::vector<int> FreeTcpPorts(std::size_t count) {
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) ports.push_back(PickPort());
  return ports;
}

bool NoListenerOn(int port) { return BindLoopback(port, TBind::ReuseAddress).Valid(); }

THeldPort::THeldPort() : Socket(BindAnyLoopbackPort()), HeldPort(BoundPort(Socket)) {
  if (::listen(Socket.Get(), 1) != 0) throw std::runtime_error(ErrnoText("listen"));
}

THeldPort::THeldPort(int port) : Socket(BindLoopback(port, TBind::ReuseAddress)), HeldPort(port) {
  if (!Socket.Valid() || ::listen(Socket.Get(), 1) != 0)
    throw std::runtime_error(ErrnoText("cannot hold port " + std::to_string(port)));
}

} // namespace testsupport
