#include "client/Socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace client {
namespace {

int MillisecondsLeft(TClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// False at the deadline. Interrupted waits resume.
bool WaitFor(int fd, short events, TClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 && TClock::now() >= deadline) return false;
    if (ready < 0 && errno != EINTR) throw std::runtime_error(std::strerror(errno));
  }
}

std::string Where(const std::string& host, std::uint16_t port) {
  return (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
         std::to_string(port);
}

// Empty on success, else why this address refused.
std::string TryConnect(int fd, const addrinfo& address, TClock::time_point deadline) {
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return std::strerror(errno);
  if (!WaitFor(fd, POLLOUT, deadline)) return "timed out";
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return std::strerror(errno);
  return error == 0 ? std::string() : std::strerror(error);
}

} // namespace

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, TClock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(status));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  std::string why = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    TSocket socket(
        ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (socket.Fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    why = TryConnect(socket.Fd, *a, deadline);
    if (why.empty()) {
      const int one = 1;
      ::setsockopt(socket.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return socket;
    }
  }
  throw std::runtime_error("cannot connect to " + Where(host, port) + ": " + why);
}

TSocket::~TSocket() {
  if (Fd >= 0) ::close(Fd);
}

TSocket::TSocket(TSocket&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}

void TSocket::SendAll(std::string_view bytes, TClock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(Fd, POLLOUT, deadline)) throw std::runtime_error("the node takes no more data");
    } else if (errno == EPIPE || errno == ECONNRESET) {
      throw std::runtime_error("the node closed the connection");
    } else if (errno != EINTR) {
      throw std::runtime_error(std::string("cannot send: ") + std::strerror(errno));
    }
  }
}

void TSocket::FinishSending() { ::shutdown(Fd, SHUT_WR); }

std::optional<std::string> TSocket::Receive(TClock::time_point deadline) {
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t count = ::recv(Fd, chunk.data(), chunk.size(), 0);
    if (count > 0) return std::string(chunk.data(), static_cast<std::size_t>(count));
    if (count == 0 || errno == ECONNRESET) return std::string();
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(Fd, POLLIN, deadline)) return std::nullopt;
    } else if (errno != EINTR) {
      throw std::runtime_error(std::string("cannot receive: ") + std::strerror(errno));
    }
  }
}

bool TSocket::DiscardAvailable() {
  std::optional<std::string> bytes;
  while ((bytes = Receive(TClock::now()))) {
    if (bytes->empty()) return false;
  }
  return true;
}

} // namespace client
