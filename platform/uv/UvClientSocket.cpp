#include "platform/uv/UvClientSocket.h"

#include <cstring>
#include <stdexcept>

namespace platform::uv {

struct TUvClientSocket::TResolveRequest {
  uv_getaddrinfo_t Req{};
  TUvClientSocket* Owner = nullptr;
  bool Abandoned = false; // the lookup runs to its end, then dials nothing
};

struct TUvClientSocket::TConnectRequest {
  uv_connect_t Req{};
  TUvClientSocket* Owner = nullptr;
};

namespace {

struct TAddrInfoDeleter {
  void operator()(addrinfo* info) const { uv_freeaddrinfo(info); }
};

} // namespace

bool TUvClientSocket::Active() const {
  // A shed connection stays active until its disconnect event.
  return Resolving != nullptr || Dialling != nullptr || Failing != nullptr || Stream.Attached();
}

void TUvClientSocket::Open() {
  if (Host.empty()) throw std::runtime_error("no address given for the peer");
  if (Port < 1 || Port > 65535) {
    throw std::runtime_error("port " + std::to_string(Port) + " is not a TCP port (1 to 65535)");
  }
  if (Active()) return;
  // A dotted address is dialled at once: a lookup in the thread pool would
  // let the dials of several peers, started in order, go out in any order.
  if (sockaddr_in address{}; uv_ip4_addr(Host.c_str(), Port, &address) == 0) {
    Dial(address);
    return;
  }
  auto request = std::make_unique<TResolveRequest>();
  request->Req.data = request.get();
  request->Owner = this;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  const int rc = uv_getaddrinfo(TLoop::Instance().Raw(), &request->Req, OnResolved, Host.c_str(),
                                nullptr, &hints);
  if (rc < 0) {
    ReportSafely("cannot resolve host " + Host + ": " + ErrorText(rc));
    return;
  }
  Resolving = request.release(); // libuv holds it until OnResolved
}

TDialState TUvClientSocket::DialState() const {
  if (Stream.Attached()) return TDialState::Connected;
  if (Dialling || Failing) return TDialState::Connecting;
  if (Resolving) return TDialState::Resolving;
  return TDialState::Idle;
}

void TUvClientSocket::Close() {
  Drop();
  if (Stream.Shut()) Raise(OnDisconnect, static_cast<TConnection&>(*this));
}

void TUvClientSocket::Abandon() {
  if (Resolving) Resolving->Abandoned = true;
  AbandonConnect();
}

void TUvClientSocket::AbandonConnect() {
  if (Connecting) {
    Connecting->Owner = nullptr;
    Connecting = nullptr;
  }
  // Closing the handle cancels its connect; the callback then finds no owner.
  CloseHandle(std::move(Dialling));
  CloseHandle(std::move(Failing));
}

void TUvClientSocket::Drop() {
  if (Resolving) {
    Resolving->Owner = nullptr;
    // Too late to cancel once a worker runs it; the callback then sees no owner.
    uv_cancel(reinterpret_cast<uv_req_t*>(&Resolving->Req));
    Resolving = nullptr;
  }
  AbandonConnect();
}

void TUvClientSocket::OnResolved(uv_getaddrinfo_t* req, int status, addrinfo* result) {
  const auto request = Reclaim<TResolveRequest>(req);
  const std::unique_ptr<addrinfo, TAddrInfoDeleter> addresses(result);
  Guarded([&] {
    if (TUvClientSocket* socket = request->Owner) {
      socket->Resolving = nullptr;
      if (!request->Abandoned) socket->Resolved(status, addresses.get());
    }
  });
}

void TUvClientSocket::Resolved(int status, const addrinfo* result) {
  if (status < 0 || result == nullptr || result->ai_addrlen < sizeof(sockaddr_in)) {
    ReportSafely("cannot resolve host " + Host + ": " +
                 (status < 0 ? ErrorText(status) : std::string("no IPv4 address")));
    return;
  }
  sockaddr_in address{};
  std::memcpy(&address, result->ai_addr, sizeof address);
  address.sin_port = htons(static_cast<std::uint16_t>(Port));
  Dial(address);
}

void TUvClientSocket::Dial(const sockaddr_in& address) {
  Dialled = ToPeerAddress(address);
  auto tcp = NewTcp();
  auto request = std::make_unique<TConnectRequest>();
  request->Req.data = request.get();
  request->Owner = this;
  if (const int rc = uv_tcp_connect(&request->Req, &tcp->Handle,
                                    reinterpret_cast<const sockaddr*>(&address), OnConnected);
      rc < 0) {
    CloseHandle(std::move(tcp));
    FailLater(rc);
    return;
  }
  Dialling = std::move(tcp);
  Connecting = request.release(); // libuv holds it until OnConnected
}

// A connect refused at once (no route, no socket left) still fails as an
// event of its own, as a connect refused by the peer does, never inside
// Open: a caller dialling several peers in turn is not re-entered midway.
void TUvClientSocket::FailLater(int uvCode) {
  Failing = NewBox<TFailBox>();
  uv_timer_init(TLoop::Instance().Raw(), &Failing->Handle);
  Failing->Owner = this;
  FailingCode = uvCode;
  uv_timer_start(&Failing->Handle, OnFailLater, 0, 0);
}

void TUvClientSocket::OnFailLater(uv_timer_t* handle) {
  Guarded([&] {
    if (TUvClientSocket* socket = TFailBox::From(handle)->Owner) {
      CloseHandle(std::move(socket->Failing));
      socket->DialFailed(socket->FailingCode);
    }
  });
}

void TUvClientSocket::OnConnected(uv_connect_t* req, int status) {
  const auto request = Reclaim<TConnectRequest>(req);
  Guarded([&] {
    if (TUvClientSocket* socket = request->Owner) {
      socket->Connecting = nullptr;
      socket->ConnectDone(status);
    }
  });
}

void TUvClientSocket::ConnectDone(int status) {
  auto tcp = std::move(Dialling);
  if (status < 0) {
    CloseHandle(std::move(tcp));
    DialFailed(status);
    return;
  }
  if (const int rc = Stream.Attach(std::move(tcp)); rc < 0) {
    DialFailed(rc);
    return;
  }
  Raise(OnConnect, static_cast<TConnection&>(*this));
}

void TUvClientSocket::DialFailed(int uvCode) {
  // The attempt is over before the handler runs, so it may dial again.
  RaiseError(OnError, *this, TErrorEvent::Connect, -uvCode, Peer());
}

void TUvClientSocket::StreamError(TErrorEvent kind, int errorCode) {
  RaiseError(OnError, *this, kind, errorCode, Peer());
}

std::string TUvClientSocket::Peer() const {
  return "connection to " + Host + ":" + std::to_string(Port);
}

} // namespace platform::uv
