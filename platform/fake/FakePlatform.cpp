#include "platform/fake/FakePlatform.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace platform {
namespace fake {
namespace {

// Failures escaping a handler go where the real loop sends them.
template <class F> void RunEvent(F&& event) {
  try {
    event();
  } catch (const std::exception& e) {
    ReportUnhandledError(e.what());
  }
}

void CheckPort(int port) {
  if (port < 1 || port > 65535) {
    throw std::runtime_error("port " + std::to_string(port) + " is not a TCP port (1 to 65535)");
  }
}

// A dotted IPv4 address, or none: four decimal parts without leading zeros,
// as the libuv platform reads one without a lookup.
std::optional<std::array<std::uint8_t, 4>> ParseDotted(const std::string& text) {
  std::array<std::uint8_t, 4> ip{};
  std::size_t at = 0;
  for (std::size_t part = 0; part < ip.size(); ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != '.')) return std::nullopt;
    unsigned value = 0;
    const std::size_t start = at;
    while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at++] - '0');
    }
    if (at == start || value > 255 || (text[start] == '0' && at - start > 1)) return std::nullopt;
    ip[part] = static_cast<std::uint8_t>(value);
  }
  if (at != text.size()) return std::nullopt;
  return ip;
}

// A scripted event: the events the loop defers to the end of the event in
// progress are raised when the outermost one returns, and those deferred
// meanwhile from outside any event before it starts, as the loop's turn
// between events raises them.
class TScriptedEvent {
public:
  TScriptedEvent() {
    if (World().EventDepth == 0) World().Settle();
    ++World().EventDepth;
  }
  ~TScriptedEvent() {
    if (--World().EventDepth == 0) World().Settle();
  }
  TScriptedEvent(const TScriptedEvent&) = delete;
  TScriptedEvent& operator=(const TScriptedEvent&) = delete;
};

template <class T> void Unregister(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

TFakeStream::~TFakeStream() { Forget(); }

void TFakeStream::Connect(TSendClass c) {
  IsConnected = true;
  Class = c;
  World().Budget.Join(*this, c);
}

void TFakeStream::Send(std::string_view text) { Queue(std::span(&text, 1), nullptr); }

void TFakeStream::Sends(std::span<const std::string_view> texts) { Queue(texts, nullptr); }

void TFakeStream::SendShared(const TSharedText& text) {
  if (!text) return;
  const std::string_view whole = *text;
  Queue(std::span(&whole, 1), text->size() < SharedTextMinBytes ? nullptr : text);
}

// The views are read only once the bounds have let the send through, as on
// libuv: a send that sheds the connection whose bytes they point into must
// find them still there.
void TFakeStream::Queue(std::span<const std::string_view> texts, const TSharedText& shared) {
  std::size_t size = 0;
  for (std::string_view text : texts) size += text.size();
  if (!IsConnected || size == 0) return;
  if (FailNext) {
    FailNext = false;
    Fail(TErrorEvent::Send, 32); // EPIPE
    return;
  }
  if (Unsent + size > MaxUnsent) {
    Fail(TErrorEvent::Send, UnsentBoundErrorCode);
    return;
  }
  TFakeWorld& world = World();
  TSendBudget& budget = world.Budget;
  world.Recount();
  // Held unread elsewhere in its budget, a shared text takes no more room;
  // unless making room shed every connection that held it.
  const bool held = shared && budget.SharedHeld(*shared, Class);
  budget.MakeRoom(Class, held ? 0 : shared ? TSendBudget::SharedSize(*shared) : size);
  if (!IsConnected) return;
  if (held && !budget.SharedHeld(*shared, Class)) {
    budget.MakeRoom(Class, TSendBudget::SharedSize(*shared));
    if (!IsConnected) return;
  }
  Unsent += size;
  std::string& text = SentTexts.emplace_back();
  for (std::string_view piece : texts) text.append(piece);
  Sent.append(text);
  if (shared) {
    budget.HoldShared(*shared, Class);
    SharedUnsent += size;
    Pieces.push_back({shared, size});
  } else if (!Pieces.empty() && !Pieces.back().Text) {
    Pieces.back().Size += size;
  } else {
    Pieces.push_back({nullptr, size});
  }
  Recount();
}

void TFakeStream::Recount() { World().Budget.Count(*this, OwnUnsent()); }

void TFakeStream::ReleaseShared() {
  TSendBudget& budget = World().Budget;
  for (const TUnsentPiece& piece : Pieces) {
    if (piece.Text) budget.ReleaseShared(*piece.Text, Class);
  }
  Pieces.clear();
  SharedUnsent = 0;
}

void TFakeStream::Shed() {
  if (!IsConnected) return;
  Forget();
  Shedding = true;
  World().ShedWaiting.push_back(this);
}

void TFakeStream::RaiseShed() {
  if (Shedding) Fail(TErrorEvent::Send, UnsentBudgetErrorCode);
}

void TFakeStream::Forget() {
  IsConnected = false;
  Unsent = 0;
  ReleaseShared();
  World().Budget.Leave(*this);
  if (Shedding)
    std::replace(World().ShedWaiting.begin(), World().ShedWaiting.end(), this,
                 static_cast<TFakeStream*>(nullptr));
  Shedding = false;
}

void TFakeStream::PeerReads(std::size_t bytes) {
  Unsent -= std::min(bytes, Unsent);
  // What a test set Unsent to directly is not in the pieces; the pieces
  // read are those beyond what is still unsent.
  std::size_t inPieces = 0;
  for (const TUnsentPiece& piece : Pieces) inPieces += piece.Size;
  while (!Pieces.empty() && inPieces > Unsent) {
    TUnsentPiece& front = Pieces.front();
    const std::size_t read = std::min(front.Size, inPieces - Unsent);
    front.Size -= read;
    inPieces -= read;
    if (front.Size > 0) break;
    if (front.Text) {
      SharedUnsent -= front.Text->size();
      World().Budget.ReleaseShared(*front.Text, Class);
    }
    Pieces.pop_front();
  }
  Recount();
}

void TFakeStream::Inject(std::string_view bytes) {
  if (!IsConnected) throw std::logic_error("bytes injected into a closed connection");
  const TScriptedEvent event;
  Incoming = bytes;
  RunEvent([&] { RaiseRead(); });
  Incoming = {};
}

void TFakeStream::Fail(TErrorEvent kind, int errorCode) {
  if (!IsConnected && !Shedding) return;
  int code = errorCode;
  RunEvent([&] { RaiseError(kind, code); });
  if (code != 0) ReportUnhandledError("socket error " + std::to_string(code));
  Drop();
}

void TFakeStream::Drop() {
  if (!IsConnected && !Shedding) return;
  Forget();
  RunEvent([&] { RaiseDisconnect(); });
}

void TFakeStream::DropQuietly() { Forget(); }

void TFakeStream::PeerDrop() {
  const TScriptedEvent event;
  Drop();
}

void TFakeStream::PeerFail(TErrorEvent kind, int errorCode) {
  const TScriptedEvent event;
  Fail(kind, errorCode);
}

std::string TFakeStream::TakeSent() {
  std::string sent;
  sent.swap(Sent);
  SentTexts.clear();
  PeerReads();
  return sent;
}

TFakeServerSocket::TFakeServerSocket() { World().Listeners.push_back(this); }

TFakeServerSocket::~TFakeServerSocket() { Unregister(World().Listeners, this); }

void TFakeServerSocket::Open() {
  if (IsActive) return;
  CheckPort(Port);
  const auto& taken = World().TakenPorts;
  if (std::find(taken.begin(), taken.end(), Port) != taken.end() || World().ListenerOn(Port)) {
    throw std::runtime_error("cannot listen on port " + std::to_string(Port) +
                             ": address already in use");
  }
  IsActive = true;
}

void TFakeServerSocket::Close() {
  IsActive = false;
  while (!Current.Empty()) Current.Last().Close();
}

TFakeConnection& TFakeServerSocket::Accept(const TPeerAddress& peer) {
  if (!IsActive) throw std::logic_error("accept on a listener that is not open");
  const TScriptedEvent event;
  auto made = std::make_unique<TFakeConnection>();
  TFakeConnection& connection = *made;
  connection.Peer = peer;
  TFakeStream& s = connection.Stream;
  s.Connect(ShedSlowest ? TSendClass::Client : TSendClass::Link);
  s.RaiseRead = [this, &connection] {
    if (OnClientRead) OnClientRead(connection);
  };
  s.RaiseDisconnect = [this, &connection] {
    Forget(connection);
    if (OnClientDisconnect) OnClientDisconnect(connection);
  };
  s.RaiseError = [this, &connection](TErrorEvent kind, int& code) {
    if (OnClientError) OnClientError(connection, kind, code);
  };
  if (!Admitted(connection)) {
    Gone.push_back(std::move(made));
    return connection;
  }
  return Current.Add(std::move(made));
}

bool TFakeServerSocket::Admitted(TFakeConnection& connection) {
  if (!OnAccept) return true;
  // A handler that throws refuses the connection.
  bool admitted = false;
  RunEvent([&] { admitted = OnAccept(connection); });
  if (admitted && connection.Connected()) return true;
  connection.Stream.DropQuietly();
  return false;
}

void TFakeServerSocket::Forget(TFakeConnection& connection) {
  if (auto gone = Current.Take(connection)) Gone.push_back(std::move(gone));
}

TFakeClientSocket::TFakeClientSocket() {
  World().Dialers.push_back(this);
  Stream.RaiseRead = [this] {
    if (OnRead) OnRead(*this);
  };
  Stream.RaiseDisconnect = [this] {
    State = TDialState::Idle; // the handler may dial again
    if (OnDisconnect) OnDisconnect(*this);
  };
  Stream.RaiseError = [this](TErrorEvent kind, int& code) {
    if (OnError) OnError(*this, kind, code);
  };
}

TFakeClientSocket::~TFakeClientSocket() { Unregister(World().Dialers, this); }

void TFakeClientSocket::Open() {
  if (Host.empty()) throw std::runtime_error("no address given for the peer");
  CheckPort(Port);
  if (Active()) return;
  State = TDialState::Resolving;
  LookupAbandoned = false;
  ++Attempts;
  DialledHost = Host;
  DialledPort = Port;
  // A dotted address needs no lookup: the attempt is in its TCP connect.
  if (const auto ip = ParseDotted(Host)) {
    Dialled = TPeerAddress{*ip, static_cast<std::uint16_t>(Port)};
    State = TDialState::Connecting;
  }
}

void TFakeClientSocket::Close() {
  // A pending attempt, lookup included, is forgotten; a connection ends
  // through its disconnect event.
  if (!Stream.IsConnected) State = TDialState::Idle;
  Stream.Drop();
}

void TFakeClientSocket::Abandon() {
  if (State == TDialState::Resolving) LookupAbandoned = true;
  if (State == TDialState::Connecting) State = TDialState::Idle;
}

void TFakeClientSocket::Resolve() {
  if (State != TDialState::Resolving) throw std::logic_error("no lookup running");
  if (LookupAbandoned) {
    State = TDialState::Idle;
    return;
  }
  const auto& hosts = World().Hosts;
  const auto known = hosts.find(DialledHost);
  const auto ip = known != hosts.end() && !known->second.empty()
                      ? std::optional(known->second.front())
                      : ParseDotted(DialledHost);
  Dialled = TPeerAddress{ip.value_or(std::array<std::uint8_t, 4>{}),
                         static_cast<std::uint16_t>(DialledPort)};
  State = TDialState::Connecting;
}

void TFakeClientSocket::CompleteConnect() {
  if (State == TDialState::Resolving) Resolve();
  if (State != TDialState::Connecting) throw std::logic_error("no attempt pending");
  const TScriptedEvent event;
  State = TDialState::Connected;
  Stream.Connect(TSendClass::Link);
  RunEvent([&] {
    if (OnConnect) OnConnect(*this);
  });
}

void TFakeClientSocket::RefuseConnect(int errorCode) {
  if (State == TDialState::Resolving) Resolve();
  if (State != TDialState::Connecting) throw std::logic_error("no attempt pending");
  const TScriptedEvent event;
  State = TDialState::Idle;
  int code = errorCode;
  RunEvent([&] {
    if (OnError) OnError(*this, TErrorEvent::Connect, code);
  });
  if (code != 0) ReportUnhandledError("socket error " + std::to_string(code));
}

void TFakeClientSocket::FailResolve() {
  if (State != TDialState::Resolving) throw std::logic_error("no lookup running");
  State = TDialState::Idle;
  if (!LookupAbandoned) ReportUnhandledError("cannot resolve host " + DialledHost);
}

TFakeTimer::TFakeTimer() { World().Timers.push_back(this); }

TFakeTimer::~TFakeTimer() { Unregister(World().Timers, this); }

void TFakeTimer::Fire() {
  if (!IsEnabled || !OnTimer) return;
  const TScriptedEvent event;
  RunEvent([&] { OnTimer(); });
}

TFakeServerSocket* TFakeWorld::ListenerOn(int port) const {
  for (TFakeServerSocket* l : Listeners) {
    if (l->Active() && l->Port == port) return l;
  }
  return nullptr;
}

void TFakeWorld::Recount() {
  Budget.SetMax(TSendClass::Client, NodeMaxUnsent);
  Budget.SetMax(TSendClass::Link, NodeMaxLinkUnsent);
  for (TFakeServerSocket* l : Listeners) {
    for (TFakeConnection& c : l->Current) c.Stream.Recount();
  }
  for (TFakeClientSocket* d : Dialers) d->Stream.Recount();
}

std::size_t TFakeWorld::UnsentTotal(TSendClass c) {
  Recount();
  return Budget.Total(c);
}

void TFakeWorld::Settle() {
  // The handlers may shed more streams, which join the end of the list.
  for (std::size_t i = 0; i < ShedWaiting.size(); ++i) {
    if (TFakeStream* stream = std::exchange(ShedWaiting[i], nullptr)) stream->RaiseShed();
  }
  ShedWaiting.clear();
}

std::vector<TFakeClientSocket*> TFakeWorld::DialersTo(const std::string& host) const {
  std::vector<TFakeClientSocket*> found;
  for (TFakeClientSocket* d : Dialers) {
    if (d->Host == host) found.push_back(d);
  }
  return found;
}

TFakeWorld& World() {
  static TFakeWorld world;
  return world;
}

void ResetWorld() {
  TFakeWorld& w = World();
  w.TakenPorts.clear();
  w.Clock = TSystemTime{2026, 12, 15, 9, 3, 7, 45};
  w.Monotonic = 1'000'000;
  w.HostName = "testhost";
  w.Hosts = {{"testhost", {{10, 0, 0, 5}}}};
  w.Interfaces = {{127, 0, 0, 1}};
  w.ExecutableDir = "/nonexistent";
  w.NodeMaxUnsent = NodeMaxUnsentBytes;
  w.NodeMaxLinkUnsent = NodeMaxLinkUnsentBytes;
  w.Budget.SetMax(TSendClass::Client, w.NodeMaxUnsent);
  w.Budget.SetMax(TSendClass::Link, w.NodeMaxLinkUnsent);
  w.ShedWaiting.clear();
  w.EventDepth = 0;
}

} // namespace fake

std::unique_ptr<TServerSocket> NewServerSocket() {
  return std::make_unique<fake::TFakeServerSocket>();
}
std::unique_ptr<TClientSocket> NewClientSocket() {
  return std::make_unique<fake::TFakeClientSocket>();
}
std::unique_ptr<TTimer> NewTimer() { return std::make_unique<fake::TFakeTimer>(); }

TSystemTime NowUtc() { return fake::World().Clock; }
std::int64_t NowUnixMilliseconds() { return ToUnixMilliseconds(fake::World().Clock); }
std::int64_t MonotonicMilliseconds() { return fake::World().Monotonic; }
std::string ComputerName() { return fake::World().HostName; }

std::vector<TIPv4Address> ResolveIPv4Addresses(const std::string& hostName) {
  const auto& hosts = fake::World().Hosts;
  const auto it = hosts.find(hostName);
  return it == hosts.end() ? std::vector<TIPv4Address>{} : it->second;
}

std::vector<TIPv4Address> InterfaceIPv4Addresses() { return fake::World().Interfaces; }

std::string ExecutablePath() { return fake::World().ExecutableDir + "/program"; }

} // namespace platform
