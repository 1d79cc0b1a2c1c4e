#include "bench/Forwarder.h"

#include "bench/Wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {
namespace {

// As much as libuv reads at once, which is what the server gets per read.
constexpr std::size_t ReadSize = 64 * 1024;
constexpr int MaxReadsPerEvent = 32;
// A receiver this far behind means the bench stopped bounding what is in
// flight: a bug, not a load.
constexpr std::size_t MaxQueued = 64u << 20;
constexpr int ListenFd = 3;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "forwarder: %s: %s\n", what, std::strerror(errno));
  _exit(1);
}

// The role of the link this forwarder dialled to its next hop: what comes
// back on it (the echo of its hello) is not forwarded.
constexpr char NextHopRole = 'L';

struct TLink {
  int Fd = -1;
  char Role = 0; // 0 until the hello has come
  std::size_t Index = 0;
  std::string In; // the hello, or a round-robin frame, not complete yet
  std::string Out;
  std::size_t OutAt = 0;
  bool Dirty = false;
  bool WatchingOut = false;
};

class TLoop {
public:
  TLoop(TForwardMode mode, int nextHopPort)
      : Mode(mode), NextHopPort(nextHopPort), Buffer(ReadSize) {}
  [[noreturn]] void Run();

private:
  void Add(int fd, char role);
  void DialNextHop();
  void Accept();
  void Read(TLink& link);
  void Drop(TLink& link);
  void Greet(TLink& link, std::string_view data);
  void Forward(TLink& from, std::string_view data);
  // Calls take(frame) for every whole frame `from` has sent so far; an
  // unfinished one waits for the next read.
  template <class TTake> void EachFrame(TLink& from, std::string_view data, TTake take);
  TLink* RecipientOf(std::string_view frame) const;
  void Queue(TLink& to, std::string_view bytes);
  void FlushDirty();
  void Flush(TLink& link);
  void Watch(TLink& link, bool out);

  TForwardMode Mode;
  int NextHopPort;
  TLink* NextHop = nullptr;
  int Epoll = -1;
  std::vector<char> Buffer;
  std::vector<std::unique_ptr<TLink>> ByFd;
  std::vector<TLink*> Registered; // in the order their hellos came
  std::vector<TLink*> Receivers;
  std::vector<TLink*> ReceiverByIndex;
  std::vector<TLink*> SenderByIndex;
  std::vector<TLink*> DirtyLinks;
  std::size_t NextReceiver = 0;
};

void TLoop::Run() {
  Epoll = epoll_create1(EPOLL_CLOEXEC);
  if (Epoll < 0) Die("epoll_create1");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = ListenFd;
  if (epoll_ctl(Epoll, EPOLL_CTL_ADD, ListenFd, &event) != 0) Die("epoll_ctl");
  if (NextHopPort != 0) DialNextHop();
  std::array<epoll_event, 1024> events;
  for (;;) {
    const int ready = epoll_wait(Epoll, events.data(), static_cast<int>(events.size()), -1);
    if (ready < 0 && errno != EINTR) Die("epoll_wait");
    for (int k = 0; k < ready; ++k) {
      const epoll_event& e = events[static_cast<std::size_t>(k)];
      if (e.data.fd == ListenFd) {
        Accept();
        continue;
      }
      TLink* link = ByFd[static_cast<std::size_t>(e.data.fd)].get();
      if (link == nullptr) continue;
      if ((e.events & EPOLLOUT) != 0) Flush(*link);
      if ((e.events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) Read(*link);
    }
    FlushDirty();
  }
}

void TLoop::Add(int fd, char role) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (ByFd.size() <= static_cast<std::size_t>(fd)) ByFd.resize(static_cast<std::size_t>(fd) + 1);
  auto link = std::make_unique<TLink>();
  link->Fd = fd;
  link->Role = role;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &event) != 0) Die("epoll_ctl");
  ByFd[static_cast<std::size_t>(fd)] = std::move(link);
}

// The next hop listens before this forwarder starts, so a blocking connect
// on loopback returns at once. What the next hop echoes is read and dropped.
void TLoop::DialNextHop() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(NextHopPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    Die("connect to the next hop");
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) Die("fcntl");
  Add(fd, NextHopRole);
  NextHop = ByFd[static_cast<std::size_t>(fd)].get();
  Registered.push_back(NextHop);
  Queue(*NextHop, ForwarderHello('S', 0));
  FlushDirty();
}

void TLoop::Accept() {
  for (;;) {
    const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      Die("accept4");
    }
    Add(fd, 0);
  }
}

// Like libuv: reads again while a read fills the whole buffer, at most
// MaxReadsPerEvent times.
void TLoop::Read(TLink& link) {
  for (int reads = 0; reads < MaxReadsPerEvent; ++reads) {
    const ssize_t got = recv(link.Fd, Buffer.data(), Buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
      Drop(link);
      return;
    }
    const std::string_view data(Buffer.data(), static_cast<std::size_t>(got));
    if (link.Role == 0) {
      Greet(link, data);
    } else {
      Forward(link, data);
    }
    if (data.size() < Buffer.size()) return;
  }
}

void TLoop::Drop(TLink& link) {
  const auto forget = [&](std::vector<TLink*>& list) { std::erase(list, &link); };
  forget(Registered);
  forget(Receivers);
  forget(DirtyLinks);
  for (std::vector<TLink*>* byIndex : {&ReceiverByIndex, &SenderByIndex}) {
    for (TLink*& entry : *byIndex) {
      if (entry == &link) entry = nullptr;
    }
  }
  if (NextHop == &link) NextHop = nullptr;
  close(link.Fd);
  ByFd[static_cast<std::size_t>(link.Fd)].reset();
}

// The hello is a frame "<length>" NUL role index; it goes back as it came,
// and whatever follows it is the link's first data.
void TLoop::Greet(TLink& link, std::string_view data) {
  link.In.append(data);
  const std::size_t nul = link.In.find('\0');
  if (nul == std::string::npos) return;
  const std::size_t length = std::stoul(link.In.substr(0, nul));
  if (link.In.size() < nul + 1 + length) return;
  const std::string hello = link.In.substr(0, nul + 1 + length);
  const std::string rest = link.In.substr(hello.size());
  link.In.clear();
  link.Role = hello[nul + 1];
  link.Index = std::stoul(hello.substr(nul + 2));
  Registered.push_back(&link);
  if (link.Role == 'R') {
    Receivers.push_back(&link);
    if (ReceiverByIndex.size() <= link.Index) ReceiverByIndex.resize(link.Index + 1, nullptr);
    ReceiverByIndex[link.Index] = &link;
  } else if (link.Role == 'S') {
    if (SenderByIndex.size() <= link.Index) SenderByIndex.resize(link.Index + 1, nullptr);
    SenderByIndex[link.Index] = &link;
  }
  Queue(link, hello);
  if (!rest.empty()) Forward(link, rest);
}

void TLoop::Forward(TLink& from, std::string_view data) {
  // A receiver of a pair answers its sender (a round trip); other
  // receivers only ever send their hello.
  if (from.Role == 'R' && Mode == TForwardMode::Pairs && from.Index < SenderByIndex.size() &&
      SenderByIndex[from.Index] != nullptr)
    Queue(*SenderByIndex[from.Index], data);
  if (from.Role != 'S') return;
  switch (Mode) {
  case TForwardMode::Pairs:
    if (from.Index < ReceiverByIndex.size() && ReceiverByIndex[from.Index] != nullptr)
      Queue(*ReceiverByIndex[from.Index], data);
    break;
  case TForwardMode::ToAll:
    for (TLink* to : Registered) Queue(*to, data);
    break;
  case TForwardMode::ToReceivers:
    for (TLink* to : Receivers) Queue(*to, data);
    break;
  case TForwardMode::RoundRobin:
    EachFrame(from, data, [&](std::string_view frame) {
      if (!Receivers.empty()) Queue(*Receivers[NextReceiver++ % Receivers.size()], frame);
    });
    break;
  case TForwardMode::ToNextHop:
    EachFrame(from, data, [&](std::string_view frame) {
      if (NextHop != nullptr) Queue(*NextHop, frame);
    });
    break;
  case TForwardMode::ByRecipient:
    EachFrame(from, data, [&](std::string_view frame) {
      if (TLink* to = RecipientOf(frame)) Queue(*to, frame);
    });
    break;
  }
}

template <class TTake> void TLoop::EachFrame(TLink& from, std::string_view data, TTake take) {
  if (!from.In.empty()) {
    from.In.append(data);
    data = from.In;
  }
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nul = data.find('\0', pos);
    if (nul == std::string_view::npos) break;
    std::size_t length = 0;
    for (std::size_t i = pos; i < nul; ++i)
      length = length * 10 + static_cast<std::size_t>(data[i] - '0');
    const std::size_t end = nul + 1 + length;
    if (end > data.size()) break;
    take(data.substr(pos, end - pos));
    pos = end;
  }
  from.In = std::string(data.substr(pos));
}

// A client frame is "<length>" NUL sender NUL command NUL recipient NUL body;
// the recipient's digits after its first letter are the receiver's index.
TLink* TLoop::RecipientOf(std::string_view frame) const {
  std::size_t at = frame.find('\0');
  for (int field = 0; field < 2 && at != std::string_view::npos; ++field)
    at = frame.find('\0', at + 1);
  if (at == std::string_view::npos) return nullptr;
  const std::size_t end = frame.find('\0', at + 1);
  if (end == std::string_view::npos || end < at + 3) return nullptr;
  std::size_t index = 0;
  const auto parsed = std::from_chars(frame.data() + at + 2, frame.data() + end, index);
  if (parsed.ec != std::errc() || index >= ReceiverByIndex.size()) return nullptr;
  return ReceiverByIndex[index];
}

void TLoop::Queue(TLink& to, std::string_view bytes) {
  if (to.Out.size() - to.OutAt + bytes.size() > MaxQueued) {
    errno = ENOBUFS;
    Die("a receiver fell too far behind");
  }
  to.Out.append(bytes);
  if (!to.Dirty) {
    to.Dirty = true;
    DirtyLinks.push_back(&to);
  }
}

void TLoop::FlushDirty() {
  for (TLink* link : DirtyLinks) {
    link->Dirty = false;
    Flush(*link);
  }
  DirtyLinks.clear();
}

void TLoop::Flush(TLink& link) {
  while (link.OutAt < link.Out.size()) {
    const ssize_t sent =
        send(link.Fd, link.Out.data() + link.OutAt, link.Out.size() - link.OutAt, MSG_NOSIGNAL);
    if (sent > 0) {
      link.OutAt += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) break;
    return; // the read side will see the failure and drop the link
  }
  if (link.OutAt == link.Out.size()) {
    link.Out.clear();
    link.OutAt = 0;
  } else if (link.OutAt > link.Out.size() / 2) {
    link.Out.erase(0, link.OutAt);
    link.OutAt = 0;
  }
  Watch(link, !link.Out.empty());
}

void TLoop::Watch(TLink& link, bool out) {
  if (out == link.WatchingOut) return;
  epoll_event event{};
  event.events = EPOLLIN | (out ? EPOLLOUT : 0u);
  event.data.fd = link.Fd;
  if (epoll_ctl(Epoll, EPOLL_CTL_MOD, link.Fd, &event) != 0) Die("epoll_ctl");
  link.WatchingOut = out;
}

// Between fork and the loop: the child keeps only the listener and its
// standard streams, and dies with the bench.
[[noreturn]] void ChildMain(pid_t parent, int listener, TForwardMode mode, int nextHopPort) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  if (dup2(listener, ListenFd) < 0) Die("dup2");
  close_range(ListenFd + 1, ~0u, 0);
  TLoop loop(mode, nextHopPort);
  loop.Run();
}

testsupport::TFd Listen(int& port) {
  testsupport::TFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) throw std::runtime_error("forwarder: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.Get(), SOMAXCONN) != 0 ||
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error(std::string("forwarder: cannot listen: ") + std::strerror(errno));
  port = ntohs(address.sin_port);
  return fd;
}

} // namespace

TForwarder::TForwarder(TForwardMode mode, int nextHopPort) {
  const testsupport::TFd listener = Listen(ListenPort);
  const pid_t parent = getpid();
  std::fflush(nullptr); // or the child could write our buffered output again
  ChildPid = fork();
  if (ChildPid < 0) throw std::runtime_error("forwarder: fork failed");
  if (ChildPid == 0) ChildMain(parent, listener.Get(), mode, nextHopPort);
}

bool TForwarder::Running() {
  if (Reaped) return false;
  int status = 0;
  if (waitpid(ChildPid, &status, WNOHANG) == ChildPid) Reaped = true;
  return !Reaped;
}

TForwarder::~TForwarder() {
  using namespace std::chrono_literals;
  if (!Running()) return;
  kill(ChildPid, SIGTERM);
  for (int tries = 0; tries < 200 && Running(); ++tries) std::this_thread::sleep_for(10ms);
  if (!Running()) return;
  kill(ChildPid, SIGKILL);
  int status = 0;
  waitpid(ChildPid, &status, 0);
  Reaped = true;
}

} // namespace bench
