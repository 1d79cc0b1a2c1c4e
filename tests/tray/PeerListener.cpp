/*
 * Plays the remote end of one TCP link over loopback. The constructor binds and listens, Accept
 * takes a connection into Link, and the two waiting calls pull bytes through ReadSome into Bytes.
 * Deadlines are fixed once per call, so many small reads cannot stretch a wait.
 */
#include "tests/tray/PeerListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace traytest {
namespace {

using TClock = std::chrono::steady_clock;

std::runtime_error Failure(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

bool WaitReadable(int fd, TClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    pollfd entry{fd, POLLIN, 0};
    // The lower clamp matters: poll takes a negative timeout as no timeout at all, so a passed
    // deadline must become 0.
    const int ready =
        ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

} // namespace

TPeerListener::TPeerListener() : Listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!Listener.Valid()) throw Failure("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw Failure("bind 127.0.0.1:0");
  if (::listen(Listener.Get(), 4) != 0) throw Failure("listen");
  // Port 0 let the kernel choose, so the number is known only by asking the bound socket.
  socklen_t size = sizeof address;
  if (::getsockname(Listener.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw Failure("getsockname");
  ListenPort = ntohs(address.sin_port);
}

bool TPeerListener::Accept(std::chrono::milliseconds timeout) {
  if (!WaitReadable(Listener.Get(), TClock::now() + timeout)) return false;
  Link = testsupport::TFd(::accept4(Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  // Each accept starts a fresh record; a later search must not match bytes from an earlier link.
  Bytes.clear();
  return Link.Valid();
}

TPeerListener::TRead TPeerListener::ReadSome(TClock::time_point deadline) {
  for (;;) {
    if (!WaitReadable(Link.Get(), deadline)) return TRead::Timeout;
    char chunk[8192];
    const ssize_t got = ::recv(Link.Get(), chunk, sizeof chunk, 0);
    if (got > 0) {
      Bytes.append(chunk, static_cast<std::size_t>(got));
      return TRead::Data;
    }
    if (got < 0 && errno == EINTR) continue;
    // An orderly end (0) and a failed recv, such as a reset, both count as closed.
    return TRead::Closed;
  }
}

bool TPeerListener::ReceiveContaining(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  // Searching all of Bytes finds text split over several reads, or received before this call.
  while (Bytes.find(text) == std::string::npos) {
    if (!Link.Valid() || ReadSome(deadline) != TRead::Data) return false;
  }
  return true;
}

bool TPeerListener::IsClosedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    // Without an accepted link there is nothing to close, hence false.
    if (!Link.Valid()) return false;
    const TRead read = ReadSome(deadline);
    if (read == TRead::Closed) return true;
    if (read == TRead::Timeout) return false;
  }
}

} // namespace traytest
