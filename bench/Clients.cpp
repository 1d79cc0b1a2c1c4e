#include "bench/Clients.h"

#include "tests/support/Ports.h"

#include "bench/NatsWire.h"
#include "bench/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace bench {
namespace {

constexpr std::size_t ReadBufferSize = 256 * 1024;
// Reads of one connection per event, so one busy connection cannot starve
// the others.
constexpr int MaxReadsPerEvent = 8;
constexpr std::size_t MaxLengthDigits = 9;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

[[noreturn]] void FailConnection(std::size_t i, const std::string& what) {
  throw std::runtime_error("connection " + std::to_string(i) + ": " + what);
}

} // namespace

TClients::TClients(std::size_t maxFrameLength)
    : Epoll(epoll_create1(EPOLL_CLOEXEC)), MaxFrameLength(maxFrameLength), Buffer(ReadBufferSize) {
  if (!Epoll.Valid()) Fail("epoll_create1");
}

std::size_t TClients::Open(int port, std::string hello, TProtocol protocol) {
  testsupport::TFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) Fail("socket");
  const int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in address = testsupport::Loopback(port);
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS)
    Fail("connect 127.0.0.1:" + std::to_string(port));
  const std::size_t index = Conns.size();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT;
  event.data.u64 = index;
  if (epoll_ctl(Epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &event) != 0) Fail("epoll_ctl");
  TConn& conn = Conns.emplace_back();
  conn.Fd = std::move(fd);
  conn.Out = std::move(hello);
  conn.Protocol = protocol;
  return index;
}

void TClients::Send(std::size_t i, std::string_view bytes) {
  TConn& conn = Conns[i];
  if (!conn.Connecting && conn.Out.empty()) {
    const std::size_t done = SendNow(i, bytes);
    if (done == bytes.size()) return;
    bytes.remove_prefix(done);
  }
  conn.Out.append(bytes);
  Watch(i);
}

std::size_t TClients::SendNow(std::size_t i, std::string_view bytes) const {
  const ssize_t sent = send(Conns[i].Fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EINTR) FailConnection(i, std::strerror(errno));
  return static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
}

void TClients::Poll(std::uint64_t timeoutNs) {
  std::array<epoll_event, 1024> events;
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutNs / NsPerSecond);
  timeout.tv_nsec = static_cast<long>(timeoutNs % NsPerSecond);
  const int ready =
      epoll_pwait2(Epoll.Get(), events.data(), static_cast<int>(events.size()), &timeout, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return;
    Fail("epoll_wait");
  }
  for (int k = 0; k < ready; ++k) {
    const auto& event = events[static_cast<std::size_t>(k)];
    Handle(static_cast<std::size_t>(event.data.u64), event.events);
  }
}

void TClients::Handle(std::size_t i, std::uint32_t events) {
  if (Conns[i].Connecting) {
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) FinishConnect(i);
    return;
  }
  if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) ReadAll(i);
  if ((events & EPOLLOUT) != 0) Flush(i);
}

void TClients::FinishConnect(std::size_t i) {
  TConn& conn = Conns[i];
  int error = 0;
  socklen_t size = sizeof error;
  getsockopt(conn.Fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size);
  if (error != 0) FailConnection(i, std::string("connect: ") + std::strerror(error));
  conn.Connecting = false;
  Flush(i);
}

void TClients::Flush(std::size_t i) {
  TConn& conn = Conns[i];
  while (conn.OutAt < conn.Out.size()) {
    const ssize_t sent = send(conn.Fd.Get(), conn.Out.data() + conn.OutAt,
                              conn.Out.size() - conn.OutAt, MSG_NOSIGNAL);
    if (sent > 0) {
      conn.OutAt += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) break;
    FailConnection(i, std::string("send: ") + std::strerror(errno));
  }
  if (conn.OutAt == conn.Out.size()) {
    conn.Out.clear();
    conn.OutAt = 0;
  }
  Watch(i);
}

void TClients::Watch(std::size_t i) {
  TConn& conn = Conns[i];
  const bool want = conn.Connecting || !conn.Out.empty();
  if (want == conn.WatchingOut) return;
  epoll_event event{};
  event.events = EPOLLIN | (want ? EPOLLOUT : 0u);
  event.data.u64 = i;
  if (epoll_ctl(Epoll.Get(), EPOLL_CTL_MOD, conn.Fd.Get(), &event) != 0) Fail("epoll_ctl");
  conn.WatchingOut = want;
}

void TClients::ReadAll(std::size_t i) {
  TConn& conn = Conns[i];
  for (int reads = 0; reads < MaxReadsPerEvent; ++reads) {
    // With nothing carried the read goes to the shared buffer; otherwise
    // right after what the connection carries.
    const std::size_t carried = conn.Carried;
    if (carried > 0 && conn.Carry.size() < carried + ReadBufferSize)
      conn.Carry.resize(carried + ReadBufferSize);
    char* const start = carried > 0 ? conn.Carry.data() : Buffer.data();
    const ssize_t got = recv(conn.Fd.Get(), start + carried, ReadBufferSize, 0);
    if (got > 0) {
      const std::string_view data(start, carried + static_cast<std::size_t>(got));
      const std::uint64_t now = Latency || StampsCounted ? NowNs() : 0;
      const std::size_t used =
          conn.Protocol == TProtocol::Nats ? ParseNats(i, data, now) : Parse(conn, data, now);
      KeepRest(Conns[i], data, used);
      if (static_cast<std::size_t>(got) < ReadBufferSize) return; // drained for now
      continue;
    }
    if (got == 0) FailConnection(i, "closed by the other side");
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return;
    FailConnection(i, std::string("recv: ") + std::strerror(errno));
  }
}

void TClients::KeepRest(TConn& conn, std::string_view data, std::size_t used) {
  const std::size_t rest = data.size() - used;
  // Only a rest in the shared buffer can be longer than Carry.
  if (rest > 0 && conn.Carry.size() < rest) conn.Carry.resize(rest + ReadBufferSize);
  // memmove: the rest may already lie in Carry, further on.
  if (rest > 0 && (used > 0 || data.data() != conn.Carry.data()))
    std::memmove(conn.Carry.data(), data.data() + used, rest);
  conn.Carried = rest;
}

std::size_t TClients::Parse(TConn& conn, std::string_view data, std::uint64_t nowNs) {
  const std::size_t length = data.size();
  std::size_t pos = 0;
  for (;;) {
    std::size_t payloadLength = 0;
    std::size_t at = pos;
    for (; at < length && data[at] != '\0'; ++at) {
      const char c = data[at];
      if (c < '0' || c > '9' || at - pos >= MaxLengthDigits)
        throw std::runtime_error("received bytes that are not a frame");
      payloadLength = payloadLength * 10 + static_cast<std::size_t>(c - '0');
    }
    if (at == length) break;
    if (at == pos || payloadLength > MaxFrameLength)
      throw std::runtime_error("received a frame of a bad length");
    const std::size_t end = at + 1 + payloadLength;
    if (end > length) break;
    Count(conn, data.substr(at + 1, payloadLength), nowNs);
    pos = end;
  }
  return pos;
}

std::size_t TClients::ParseNats(std::size_t i, std::string_view data, std::uint64_t nowNs) {
  std::size_t pings = 0;
  const std::size_t used = ScanNats(
      data, MaxFrameLength, [&](std::string_view payload) { Count(Conns[i], payload, nowNs); },
      [&] { ++pings; });
  for (; pings > 0; --pings) Send(i, NatsPong);
  return used;
}

void TClients::Count(TConn& conn, std::string_view payload, std::uint64_t nowNs) {
  ++conn.Frames;
  ++AllFrames;
  if (!Latency && !StampsCounted) return;
  const std::uint64_t stamp = StampOf(payload);
  if (stamp == 0) return;
  ++conn.Stamped;
  if (Latency && stamp <= nowNs) Latency->Add(nowNs - stamp);
}

std::uint64_t TClients::FewestFramesOf(const std::vector<std::size_t>& which) const {
  std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i : which) fewest = std::min(fewest, Conns[i].Frames);
  return which.empty() ? 0 : fewest;
}

void TClients::ResetCounts() {
  for (TConn& conn : Conns) conn.Frames = conn.Stamped = 0;
  AllFrames = 0;
}

} // namespace bench
