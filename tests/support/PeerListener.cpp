#include "tests/support/PeerListener.h"

#include "tests/support/Ports.h"
#include "tests/support/System.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace testsupport {
namespace {

using TClock = std::chrono::steady_clock;

} // namespace

TPeerListener::TPeerListener() : Socket(BindAnyLoopbackPort()), ListenPort(BoundPort(Socket)) {
  if (::listen(Socket.Get(), 5) != 0) throw std::runtime_error(ErrnoText("listen on 127.0.0.1"));
}

std::optional<TFd> TPeerListener::Accept(std::chrono::milliseconds timeout) {
  if (!WaitFor(Socket.Get(), POLLIN, TClock::now() + timeout)) return std::nullopt;
  TFd connection(::accept4(Socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection.Valid()) return std::nullopt;
  return connection;
}

bool ReceiveContaining(const TFd& fd, std::string_view expected, std::string& received,
                       std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::array<char, 4096> buffer{};
  while (received.find(expected) == std::string::npos && TClock::now() < deadline) {
    if (!WaitFor(fd.Get(), POLLIN, deadline)) continue;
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
    if (!WaitFor(fd.Get(), POLLIN, deadline)) continue;
    const ssize_t got = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got > 0 && received != nullptr)
      received->append(buffer.data(), static_cast<std::size_t>(got));
  }
  return false;
}

} // namespace testsupport
