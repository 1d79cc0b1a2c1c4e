#include "tests/support/PeerListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

using TClock = std::chrono::steady_clock;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

int MillisecondsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

} // namespace

TPeerListener::TPeerListener() : Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!Socket.Valid()) throw std::runtime_error(ErrnoText("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (::bind(Socket.Get(), raw, length) != 0 || ::listen(Socket.Get(), 5) != 0 ||
      ::getsockname(Socket.Get(), raw, &length) != 0) {
    throw std::runtime_error(ErrnoText("listen on 127.0.0.1"));
  }
  ListenPort = ntohs(address.sin_port);
}

std::optional<TFd> TPeerListener::Accept(std::chrono::milliseconds timeout) {
  pollfd entry{Socket.Get(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  TFd connection(::accept4(Socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.Valid()) return std::nullopt;
  return connection;
}

bool ReceiveContaining(const TFd& fd, std::string_view expected, std::string& received,
                       std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (received.find(expected) == std::string::npos && TClock::now() < deadline) {
    pollfd entry{fd.Get(), POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) continue;
    const ssize_t got = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return false;
    received.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return received.find(expected) != std::string::npos;
}

bool WaitClosed(const TFd& fd, std::chrono::milliseconds timeout, std::string* received) {
  const auto deadline = TClock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (TClock::now() < deadline) {
    pollfd entry{fd.Get(), POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) continue;
    const ssize_t got = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got > 0 && received != nullptr)
      received->append(buffer.data(), static_cast<std::size_t>(got));
  }
  return false;
}

} // namespace testsupport
