#include "platform/uv/UvServerSocket.h"

#include <stdexcept>
#include <string>

namespace platform::uv {

namespace {

// Thousands of clients may come back at once after a network blip; a short
// queue drops their SYNs and makes them wait seconds for a retry.
constexpr int Backlog = SOMAXCONN;
// Failing accepts (say, out of descriptors) repeat with every new client;
// one report a second is enough.
constexpr std::uint64_t AcceptReportPeriodMs = 1000;

} // namespace

int TUvServerConnection::Start(std::unique_ptr<TTcpBox> tcp) {
  const int rc = Stream.Attach(std::move(tcp));
  if (rc == 0) Peer = Stream.PeerOfSocket();
  return rc;
}

void TUvServerConnection::Close() {
  if (!Stream.Shut()) return;
  Listener.Release(*this);
  Raise(Listener.OnClientDisconnect, static_cast<TConnection&>(*this));
}

void TUvServerConnection::StreamRead() {
  Raise(Listener.OnClientRead, static_cast<TConnection&>(*this));
}

void TUvServerConnection::StreamError(TErrorEvent kind, int errorCode) {
  RaiseError(Listener.OnClientError, *this, kind, errorCode,
             "client connection on port " + std::to_string(Listener.Port));
}

TUvServerSocket::~TUvServerSocket() {
  TLoop::Instance().Passes().ForgetListener(*this);
  CloseHandle(std::move(Listening));
  for (auto& client : Clients.TakeAll()) {
    client->ShutQuietly();
    // Destruction may come from one of these connections' own events.
    TLoop::Instance().Bury(std::move(client));
  }
}

void TUvServerSocket::Open() {
  if (Listening) return;
  if (Port < 1 || Port > 65535) {
    throw std::runtime_error("port " + std::to_string(Port) + " is not a TCP port (1 to 65535)");
  }
  auto box = NewBox<TListenBox>();
  uv_tcp_init(TLoop::Instance().Raw(), &box->Handle);
  box->Handle.data = box.get();
  box->Owner = this;
  sockaddr_in address{};
  uv_ip4_addr("0.0.0.0", Port, &address);
  int rc = uv_tcp_bind(&box->Handle, reinterpret_cast<const sockaddr*>(&address), 0);
  // A port in use shows only when listening starts.
  if (rc == 0) rc = uv_listen(AsStream(&box->Handle), Backlog, OnConnection);
  if (rc < 0) {
    CloseHandle(std::move(box));
    throw std::runtime_error("cannot listen on port " + std::to_string(Port) + ": " +
                             ErrorText(rc));
  }
  Listening = std::move(box);
}

void TUvServerSocket::Close() {
  TLoop::Instance().Passes().ForgetListener(*this);
  Waiting = false;
  CloseHandle(std::move(Listening));
  // Each close takes its connection off the list, whatever its handler does.
  while (!Clients.Empty()) Clients.Last().Close();
}

void TUvServerSocket::Release(const TUvServerConnection& connection) {
  // A connection refused at its accept was never on the list.
  if (auto taken = Clients.Take(connection)) TLoop::Instance().Bury(std::move(taken));
}

void TUvServerSocket::OnConnection(uv_stream_t* server, int status) {
  Guarded([&] {
    TUvServerSocket* listener = TListenBox::From(server)->Owner;
    if (!listener) return;
    if (status < 0) {
      listener->AcceptFailed(status);
      return;
    }
    TLoop& loop = TLoop::Instance();
    if (listener->BudgetPass != loop.Passes().Number()) {
      listener->BudgetPass = loop.Passes().Number();
      listener->AcceptedInPass = 0;
    }
    if (listener->AcceptedInPass >= TPassBudget::MaxAcceptsPerPass) {
      // Not accepting now makes libuv keep this one and stop polling.
      listener->Waiting = true;
      loop.Passes().AcceptNextPass(*listener);
      return;
    }
    ++listener->AcceptedInPass;
    listener->Accept(server);
  });
}

void TUvServerSocket::AcceptWaiting() {
  if (!Waiting || !Listening) return;
  Waiting = false;
  BudgetPass = TLoop::Instance().Passes().Number();
  AcceptedInPass = 1;
  Accept(AsStream(&Listening->Handle));
}

void TUvServerSocket::Accept(uv_stream_t* server) {
  auto tcp = NewTcp();
  if (const int rc = uv_accept(server, AsStream(&tcp->Handle)); rc < 0) {
    CloseHandle(std::move(tcp));
    AcceptFailed(rc);
    return;
  }
  auto client = std::make_unique<TUvServerConnection>(*this, ShedSlowest ? TSendClass::Client
                                                                         : TSendClass::Link);
  if (const int rc = client->Start(std::move(tcp)); rc < 0) {
    AcceptFailed(rc);
    return;
  }
  // A refused connection goes away with the end of this scope, unannounced.
  if (!Admitted(*client)) return;
  Clients.Add(std::move(client));
}

bool TUvServerSocket::Admitted(TUvServerConnection& client) {
  if (!OnAccept) return true;
  // A handler that throws refuses the connection.
  bool admitted = false;
  Guarded([&] { admitted = OnAccept(client); });
  if (admitted && client.Connected()) return true;
  client.ShutQuietly();
  return false;
}

void TUvServerSocket::AcceptFailed(int uvCode) {
  const std::uint64_t now = uv_now(TLoop::Instance().Raw());
  if (now < NextAcceptReport) return;
  NextAcceptReport = now + AcceptReportPeriodMs;
  ReportSafely("cannot accept a connection on port " + std::to_string(Port) + ": " +
               ErrorText(uvCode));
}

} // namespace platform::uv
