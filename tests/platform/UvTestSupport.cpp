#include "UvTestSupport.h"

#include "tests/support/Ports.h"

#include "platform/Platform.h"
#include "platform/uv/Loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace uvtest {

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto watch = platform::NewTimer();
  watch->SetInterval(1);
  watch->OnTimer = [&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) platform::uv::Stop();
  };
  watch->SetEnabled(true);
  platform::uv::Run();
  return done();
}

void RunFor(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  RunUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

namespace {

sockaddr* AsAddress(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

} // namespace

int FreePort() { return testsupport::FreeTcpPort(); }

TPeer::TPeer(int port, int receiveBuffer) : Socket(socket(AF_INET, SOCK_STREAM, 0)) {
  if (!Socket.Valid()) throw std::runtime_error("socket failed");
  if (receiveBuffer > 0) {
    setsockopt(Socket.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // The kernel completes the handshake from the listen backlog, so this
  // returns without the loop running.
  auto address = testsupport::Loopback(port);
  if (connect(Socket.Get(), AsAddress(address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

void TPeer::Send(std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = send(Socket.Get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::size_t TPeer::TrySend(std::string_view text) {
  std::size_t taken = 0;
  while (taken < text.size()) {
    const ssize_t sent =
        send(Socket.Get(), text.data() + taken, text.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      taken += static_cast<std::size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (sent < 0 && errno != EINTR) {
      throw std::runtime_error("send failed");
    }
  }
  return taken;
}

bool TPeer::Drain() {
  std::array<char, 64 * 1024> buffer{};
  while (Socket.Valid() && !Ended) {
    const ssize_t count = recv(Socket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count > 0) {
      Data.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Ended = true;
    } else {
      break;
    }
  }
  return Ended;
}

bool TPeer::WaitReadable(std::chrono::milliseconds limit) const {
  pollfd ready{Socket.Get(), POLLIN, 0};
  return Socket.Valid() && poll(&ready, 1, static_cast<int>(limit.count())) == 1;
}

int TPeer::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(Socket.Get(), AsAddress(address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void TPeer::Close() { Socket.Reset(); }

void TPeer::ResetOnClose() {
  const linger abort{1, 0};
  setsockopt(Socket.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

void TUvTest::SetUp() {
  platform::SetUnhandledErrorHandler(
      [this](const std::string& message) { Reports.push_back(message); });
}

void TUvTest::TearDown() { platform::SetUnhandledErrorHandler(nullptr); }

} // namespace uvtest
