// The contract suite on the libuv platform, over loopback.
#include "Driver.h"

#include "../UvTestSupport.h"
#include "tests/support/Fd.h"
#include "tests/support/Ports.h"

#include "platform/uv/TestHooks.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace contract {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A listener that never accepts and whose queue is full, so that a connect
// to it stays pending: the kernel drops the SYNs it cannot queue.
class TBlockedListener {
public:
  TBlockedListener() : Socket(socket(AF_INET, SOCK_STREAM, 0)) {
    auto address = testsupport::Loopback(0);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (!Socket.Valid() || bind(Socket.Get(), raw, length) != 0 || listen(Socket.Get(), 0) != 0 ||
        getsockname(Socket.Get(), raw, &length) != 0) {
      throw std::runtime_error("cannot make the blocked listener");
    }
    Port = ntohs(address.sin_port);
    std::array<pollfd, 2> pending{};
    for (std::size_t i = 0; i < Fillers.size(); ++i) {
      Fillers[i] = testsupport::TFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      static_cast<void>(connect(Fillers[i].Get(), raw, length));
      pending[i] = {Fillers[i].Get(), POLLOUT, 0};
    }
    // The handshake that fits completes and fills the queue; on a busy
    // machine that can take longer than any fixed pause.
    static_cast<void>(poll(pending.data(), pending.size(), 2000));
    usleep(20'000);
  }
  TBlockedListener(const TBlockedListener&) = delete;
  TBlockedListener& operator=(const TBlockedListener&) = delete;

  int Port = 0;

private:
  testsupport::TFd Socket;
  std::array<testsupport::TFd, 2> Fillers; // closed before the listener
};

unsigned IntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, level, name, &value, &length) != 0) return 0;
  return static_cast<unsigned>(value);
}

} // namespace

struct TDriver::TImpl {
  std::unique_ptr<TServerSocket> Listener = NewServerSocket();
  std::unique_ptr<TClientSocket> Dialer = NewClientSocket();
  struct TPeerEnd {
    std::unique_ptr<uvtest::TPeer> Peer;
    std::size_t Taken = 0;
  };
  std::map<const TConnection*, TPeerEnd> Peers;
  std::vector<std::unique_ptr<uvtest::TPeer>> Refused;
  std::unique_ptr<TBlockedListener> Blocked;
  TPeerAddress Last;

  TPeerEnd& PeerOf(const TConnection& connection) {
    const auto found = Peers.find(&connection);
    if (found == Peers.end()) throw std::logic_error("no peer for that connection");
    return found->second;
  }
};

TDriver::TDriver() {
  SetUnhandledErrorHandler([this](const std::string& message) { Reports.push_back(message); });
  Impl = std::make_unique<TImpl>();
  Impl->Listener->Port = uvtest::FreePort();
  Impl->Listener->Open();
  Impl->Dialer->Host = "127.0.0.1";
  Impl->Dialer->Port = Impl->Listener->Port;
}

TDriver::~TDriver() {
  Impl.reset();
  // Closed handles are freed by the loop's close phase.
  uvtest::RunFor(5ms);
  uv::SetNodeMaxUnsent(NodeMaxUnsentBytes);
  SetUnhandledErrorHandler(nullptr);
}

void TDriver::SetNodeMaxUnsent(std::size_t bytes) { uv::SetNodeMaxUnsent(bytes); }

TServerSocket& TDriver::Listener() { return *Impl->Listener; }
TClientSocket& TDriver::Dialer() { return *Impl->Dialer; }

TConnection* TDriver::Connect() {
  TServerSocket& listener = *Impl->Listener;
  const std::size_t before = listener.ActiveConnections();
  auto peer = std::make_unique<uvtest::TPeer>(listener.Port);
  Impl->Last = TPeerAddress{{127, 0, 0, 1}, static_cast<std::uint16_t>(peer->LocalPort())};
  // Taken into the list, or closed at once.
  uvtest::RunUntil([&] { return listener.ActiveConnections() > before || peer->Drain(); });
  if (listener.ActiveConnections() == before) {
    Impl->Refused.push_back(std::move(peer));
    return nullptr;
  }
  TConnection& accepted = listener.Connections(listener.ActiveConnections() - 1);
  Impl->Peers[&accepted] = TImpl::TPeerEnd{std::move(peer), 0};
  return &accepted;
}

TPeerAddress TDriver::LastPeer() const { return Impl->Last; }

void TDriver::PeerSends(TConnection& accepted, std::string_view bytes) {
  Impl->PeerOf(accepted).Peer->Send(bytes);
  uvtest::RunFor(30ms);
}

std::string TDriver::PeerReceived(TConnection& accepted, std::size_t count) {
  auto& end = Impl->PeerOf(accepted);
  uvtest::RunUntil([&] { return end.Peer->Drain() || end.Peer->Received().size() >= count; });
  std::string fresh = end.Peer->Received().substr(end.Taken);
  end.Taken = end.Peer->Received().size();
  return fresh;
}

void TDriver::DialUntilConnecting() {
  Impl->Blocked = std::make_unique<TBlockedListener>();
  Impl->Dialer->Port = Impl->Blocked->Port;
  Impl->Dialer->Open();
  uvtest::RunUntil([&] { return Impl->Dialer->DialState() != TDialState::Resolving; });
}

void TDriver::FinishAttempt() {
  uvtest::RunUntil([&] {
    const TDialState state = Impl->Dialer->DialState();
    return state == TDialState::Idle || state == TDialState::Connected;
  });
}

void TDriver::FinishLookup() {
  uvtest::RunUntil([&] { return Impl->Dialer->DialState() != TDialState::Resolving; });
}

void TDriver::Elapse(std::chrono::milliseconds duration) { uvtest::RunFor(duration); }

void TDriver::LetFire(TTimer&) { uvtest::RunFor(50ms); }

TKeepAlive TDriver::KeepAliveOf(TConnection& connection) {
  const int fd = uv::DescriptorOf(connection);
  if (fd < 0) throw std::logic_error("the connection has no socket");
  TKeepAlive settings;
  if (IntOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0) {
    settings.IdleSeconds = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    settings.IntervalSeconds = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    settings.Probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
  }
  settings.UserTimeoutMilliseconds = IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
  return settings;
}

std::size_t TDriver::HandlesHeld() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

} // namespace contract
