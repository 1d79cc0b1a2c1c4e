#include "platform/fake/FakePlatform.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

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

template <class T> void Unregister(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

void TFakeStream::Send(std::string_view text) {
  if (!IsConnected) return;
  if (FailNext) {
    FailNext = false;
    Fail(32);
    return;
  }
  Sent.append(text);
  SentTexts.emplace_back(text);
}

void TFakeStream::Inject(std::string_view bytes) {
  if (!IsConnected) throw std::logic_error("bytes injected into a closed connection");
  Incoming = bytes;
  RunEvent([&] { RaiseRead(); });
  Incoming = {};
}

void TFakeStream::Fail(int errorCode) {
  if (!IsConnected) return;
  int code = errorCode;
  RunEvent([&] { RaiseError(code); });
  if (code != 0) ReportUnhandledError("socket error " + std::to_string(code));
  Drop();
}

void TFakeStream::Drop() {
  if (!IsConnected) return;
  IsConnected = false;
  RunEvent([&] { RaiseDisconnect(); });
}

std::string TFakeStream::TakeSent() {
  std::string sent;
  sent.swap(Sent);
  SentTexts.clear();
  return sent;
}

TFakeServerSocket::TFakeServerSocket() { World().Listeners.push_back(this); }

TFakeServerSocket::~TFakeServerSocket() { Unregister(World().Listeners, this); }

void TFakeServerSocket::Open() {
  if (Port < 1 || Port > 65535) {
    throw std::runtime_error("port " + std::to_string(Port) + " is not a TCP port");
  }
  const auto& taken = World().TakenPorts;
  if (std::find(taken.begin(), taken.end(), Port) != taken.end()) {
    throw std::runtime_error("cannot listen on port " + std::to_string(Port) +
                             ": address already in use");
  }
  IsActive = true;
}

void TFakeServerSocket::Close() {
  IsActive = false;
  while (!Current.empty()) Current.front()->Close();
}

TFakeConnection& TFakeServerSocket::Accept() {
  if (!IsActive) throw std::logic_error("accept on a listener that is not open");
  auto& connection = *Owned.emplace_back(std::make_unique<TFakeConnection>());
  TFakeStream& s = connection.Stream;
  s.IsConnected = true;
  s.RaiseRead = [this, &connection] {
    if (OnClientRead) OnClientRead(connection);
  };
  s.RaiseDisconnect = [this, &connection] {
    Forget(connection);
    if (OnClientDisconnect) OnClientDisconnect(connection);
  };
  s.RaiseError = [this, &connection](int& code) {
    if (OnClientError) OnClientError(connection, TErrorEvent::General, code);
  };
  Current.push_back(&connection);
  return connection;
}

void TFakeServerSocket::Forget(TFakeConnection& connection) {
  Current.erase(std::remove(Current.begin(), Current.end(), &connection), Current.end());
}

TFakeClientSocket::TFakeClientSocket() {
  World().Dialers.push_back(this);
  Stream.RaiseRead = [this] {
    if (OnRead) OnRead(*this);
  };
  Stream.RaiseDisconnect = [this] {
    if (OnDisconnect) OnDisconnect(*this);
  };
  Stream.RaiseError = [this](int& code) {
    if (OnError) OnError(*this, TErrorEvent::General, code);
  };
}

TFakeClientSocket::~TFakeClientSocket() { Unregister(World().Dialers, this); }

void TFakeClientSocket::Open() {
  if (Host.empty()) throw std::runtime_error("no address given for the peer");
  if (Active()) return;
  Pending = true;
  ++Attempts;
  DialledHost = Host;
  DialledPort = Port;
}

void TFakeClientSocket::Close() {
  Pending = false;
  Stream.Drop();
}

void TFakeClientSocket::CompleteConnect() {
  if (!Pending) throw std::logic_error("no attempt pending");
  Pending = false;
  Stream.IsConnected = true;
  RunEvent([&] {
    if (OnConnect) OnConnect(*this);
  });
}

void TFakeClientSocket::RefuseConnect(int errorCode) {
  if (!Pending) throw std::logic_error("no attempt pending");
  Pending = false;
  int code = errorCode;
  RunEvent([&] {
    if (OnError) OnError(*this, TErrorEvent::Connect, code);
  });
  if (code != 0) ReportUnhandledError("socket error " + std::to_string(code));
}

void TFakeClientSocket::FailResolve() {
  if (!Pending) throw std::logic_error("no attempt pending");
  Pending = false;
  ReportUnhandledError("cannot resolve host " + DialledHost);
}

TFakeTimer::TFakeTimer() { World().Timers.push_back(this); }

TFakeTimer::~TFakeTimer() { Unregister(World().Timers, this); }

void TFakeTimer::Fire() {
  if (!IsEnabled || !OnTimer) return;
  RunEvent([&] { OnTimer(); });
}

TFakeServerSocket* TFakeWorld::ListenerOn(int port) const {
  for (TFakeServerSocket* l : Listeners) {
    if (l->Active() && l->Port == port) return l;
  }
  return nullptr;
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
