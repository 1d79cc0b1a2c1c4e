#include "tests/support/TClient.h"

#include "tests/support/Frames.h"
#include "tests/support/Ports.h"
#include "tests/support/System.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

using TClock = std::chrono::steady_clock;

// Frames longer than this are taken for garbage rather than waited for.
constexpr std::size_t MaxFrameLength = 64u << 20;
constexpr std::size_t MaxLengthDigits = 10;

std::chrono::milliseconds TimeLeft(TClock::time_point deadline) {
  return std::chrono::milliseconds(MillisecondsLeft(deadline));
}

TFd ConnectLoopback(int port, std::chrono::milliseconds timeout) {
  TFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) throw std::runtime_error(ErrnoText("socket"));
  const int one = 1;
  ::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in address = Loopback(port);
  const std::string where = "connect 127.0.0.1:" + std::to_string(port);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) throw std::runtime_error(ErrnoText(where));
    if (!WaitFor(socket.Get(), POLLOUT, TClock::now() + timeout))
      throw std::runtime_error(where + ": timed out");
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) throw std::runtime_error(where + ": " + std::strerror(error));
  }
  return socket;
}

// The payload length a frame's length text gives, or none when it is not
// plain decimal digits of a sane size.
std::optional<std::size_t> ParseLength(std::string_view text) {
  if (text.empty() || text.size() > MaxLengthDigits) return std::nullopt;
  std::size_t length = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  if (length > MaxFrameLength) return std::nullopt;
  return length;
}

} // namespace

TClient::TClient(int port, std::chrono::milliseconds timeout)
    : Socket(ConnectLoopback(port, timeout)) {}

TClient::TClient(TFd accepted) : Socket(std::move(accepted)) {
  const int one = 1;
  ::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int flags = ::fcntl(Socket.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(Socket.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
    throw std::runtime_error(ErrnoText("fcntl"));
}

bool TClient::Fail(std::string reason) {
  Error = std::move(reason);
  if (!Buffered.empty()) Error += "; buffered: " + Printable(Buffered);
  return false;
}

bool TClient::Send(std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(Socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(ErrnoText("send"));
    if (!WaitFor(Socket.Get(), POLLOUT, deadline))
      return Fail("send: timed out with " + std::to_string(bytes.size()) + " bytes unsent");
  }
  return true;
}

TClient::TRead TClient::ReadSome(TClock::time_point deadline) {
  for (;;) {
    if (!WaitFor(Socket.Get(), POLLIN, deadline)) return TRead::Timeout;
    char chunk[65536];
    const ssize_t got = ::recv(Socket.Get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      Buffered.append(chunk, static_cast<std::size_t>(got));
      return TRead::Data;
    }
    if (got == 0) return TRead::Closed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return TRead::Closed; // a reset, mostly
  }
}

std::optional<std::string> TClient::ReceiveExactly(std::size_t n,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  while (Buffered.size() < n) {
    const TRead read = ReadSome(deadline);
    if (read == TRead::Timeout) {
      Fail("timed out waiting for " + std::to_string(n) + " bytes");
      return std::nullopt;
    }
    if (read == TRead::Closed) {
      Fail("closed by peer before " + std::to_string(n) + " bytes came");
      return std::nullopt;
    }
  }
  std::string bytes = Buffered.substr(0, n);
  Buffered.erase(0, n);
  return bytes;
}

std::optional<std::string> TClient::ReceiveFrame(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::size_t nul;
  while ((nul = Buffered.find('\0')) == std::string::npos) {
    if (Buffered.size() > MaxLengthDigits) {
      Fail("no NUL after a length text");
      return std::nullopt;
    }
    const TRead read = ReadSome(deadline);
    if (read != TRead::Data) {
      Fail(read == TRead::Timeout ? "timed out waiting for a frame" : "closed by peer");
      return std::nullopt;
    }
  }
  const std::optional<std::size_t> length = ParseLength(std::string_view(Buffered).substr(0, nul));
  if (!length) {
    Fail("bad length text in a received frame");
    return std::nullopt;
  }
  return ReceiveExactly(nul + 1 + *length, TimeLeft(deadline));
}

bool TClient::ExpectNothing(std::chrono::milliseconds duration) {
  if (!Buffered.empty()) return Fail("bytes were already waiting");
  const TRead read = ReadSome(TClock::now() + duration);
  if (read == TRead::Data) return Fail("bytes arrived");
  if (read == TRead::Closed) return Fail("closed by peer");
  return true;
}

bool TClient::IsClosedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    Buffered.clear();
    const TRead read = ReadSome(deadline);
    if (read == TRead::Closed) return true;
    if (read == TRead::Timeout) return Fail("still open after the timeout");
  }
}

} // namespace testsupport
