// The contract suite on the scripted platform.
#include "Driver.h"

#include "platform/fake/FakePlatform.h"

#include <stdexcept>

namespace contract {

using namespace platform;
using namespace platform::fake;

namespace {

TFakeStream& StreamOf(TConnection& connection) {
  if (auto* accepted = dynamic_cast<TFakeConnection*>(&connection)) return accepted->Stream;
  if (auto* dialled = dynamic_cast<TFakeClientSocket*>(&connection)) return dialled->Stream;
  throw std::logic_error("not a fake connection");
}

} // namespace

struct TDriver::TImpl {
  std::unique_ptr<TServerSocket> Listener = NewServerSocket();
  std::unique_ptr<TClientSocket> Dialer = NewClientSocket();
  TPeerAddress Last;
  std::uint16_t NextPeerPort = 50000;

  TFakeClientSocket& FakeDialer() { return static_cast<TFakeClientSocket&>(*Dialer); }
};

TDriver::TDriver() {
  ResetWorld();
  SetUnhandledErrorHandler([this](const std::string& message) { Reports.push_back(message); });
  Impl = std::make_unique<TImpl>();
  Impl->Listener->Port = 7100;
  Impl->Listener->Open();
  Impl->Dialer->Host = "127.0.0.1";
  Impl->Dialer->Port = Impl->Listener->Port;
}

TDriver::~TDriver() {
  Impl.reset();
  SetUnhandledErrorHandler(nullptr);
}

TServerSocket& TDriver::Listener() { return *Impl->Listener; }
TClientSocket& TDriver::Dialer() { return *Impl->Dialer; }

TConnection* TDriver::Connect() {
  Impl->Last = TPeerAddress{{127, 0, 0, 1}, Impl->NextPeerPort++};
  auto& listener = static_cast<TFakeServerSocket&>(*Impl->Listener);
  TFakeConnection& connection = listener.Accept(Impl->Last);
  for (std::size_t i = 0; i < listener.ActiveConnections(); ++i) {
    if (&listener.Connections(i) == &connection) return &connection;
  }
  return nullptr;
}

TPeerAddress TDriver::LastPeer() const { return Impl->Last; }

void TDriver::PeerSends(TConnection& accepted, std::string_view bytes) {
  StreamOf(accepted).Inject(bytes);
}

std::string TDriver::PeerReceived(TConnection& connection, std::size_t) {
  World().Settle();
  return StreamOf(connection).TakeSent();
}

void TDriver::DialUntilConnecting() {
  Impl->Dialer->Open();
  if (Impl->FakeDialer().DialState() == TDialState::Resolving) Impl->FakeDialer().Resolve();
}

void TDriver::FinishAttempt() {
  TFakeClientSocket& dialer = Impl->FakeDialer();
  if (dialer.DialState() == TDialState::Resolving) dialer.Resolve();
  if (dialer.DialState() == TDialState::Connecting) dialer.CompleteConnect();
}

void TDriver::FinishLookup() { Impl->FakeDialer().Resolve(); }

void TDriver::Elapse(std::chrono::milliseconds duration) {
  World().Settle();
  World().Monotonic += duration.count();
}

void TDriver::LetFire(TTimer& timer) { static_cast<TFakeTimer&>(timer).Fire(); }

TKeepAlive TDriver::KeepAliveOf(TConnection& connection) {
  return StreamOf(connection).KeepAlive.value_or(TKeepAlive{});
}

void TDriver::SetNodeMaxUnsent(std::size_t bytes) { World().NodeMaxUnsent = bytes; }

std::size_t TDriver::HandlesHeld() {
  // A pending connect is the only handle the fake models.
  return Impl->FakeDialer().DialState() == TDialState::Connecting ? 1 : 0;
}

} // namespace contract
