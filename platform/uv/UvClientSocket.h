// A dialling socket: resolve (a dotted address needs no lookup), connect, then the same stream as
// an accepted connection. Each attempt has its own requests and handle, so an abandoned attempt's
// late callbacks find only a cleared owner.
#pragma once

#include "platform/Platform.h"
#include "platform/uv/Stream.h"

#include <memory>
#include <string>

namespace platform::uv {

class TUvClientSocket final : public TClientSocket, private TStreamOwner {
public:
  TUvClientSocket() : Stream(*this, TSendClass::Link) {}
  ~TUvClientSocket() override { Drop(); }
  TUvClientSocket(const TUvClientSocket&) = delete;
  TUvClientSocket& operator=(const TUvClientSocket&) = delete;

  bool Connected() const override { return Stream.Connected(); }
  void SendText(std::string_view text) override { Stream.Send(std::span(&text, 1)); }
  void SendTexts(std::span<const std::string_view> texts) override { Stream.Send(texts); }
  void SendShared(const TSharedText& text) override { Stream.SendShared(text); }
  std::string_view ReceiveText() override { return Stream.Received(); }
  void Close() override;
  void Open() override;
  bool Active() const override;
  TDialState DialState() const override;
  void Abandon() override;
  TPeerAddress PeerAddress() const override { return Dialled; }
  void SetKeepAlive(const TKeepAlive& settings) override { Stream.SetKeepAlive(settings); }
  void SetMaxUnsent(std::size_t bytes) override { Stream.SetMaxUnsent(bytes); }
  int Descriptor() const { return Stream.Descriptor(); }

private:
  struct TResolveRequest;
  struct TConnectRequest;

  static void OnResolved(uv_getaddrinfo_t* req, int status, addrinfo* result);
  static void OnConnected(uv_connect_t* req, int status);
  static void OnFailLater(uv_timer_t* handle);
  void Resolved(int status, const addrinfo* result);
  void Dial(const sockaddr_in& address);
  void ConnectDone(int status);
  void FailLater(int uvCode);
  void DialFailed(int uvCode);
  void AbandonConnect();
  // Forgets a pending attempt, lookup included, without any event.
  void Drop();
  std::string Peer() const;

  void StreamRead() override { Raise(OnRead, static_cast<TConnection&>(*this)); }
  void StreamError(TErrorEvent kind, int errorCode) override;
  void StreamEnded() override { Close(); }

  TStream Stream;
  // The attempt in progress; libuv owns the requests until their callbacks.
  TResolveRequest* Resolving = nullptr;
  TConnectRequest* Connecting = nullptr;
  std::unique_ptr<TTcpBox> Dialling;
  // A connect that failed inside uv_tcp_connect, reported at the next turn
  // of the loop.
  using TFailBox = THandleBox<uv_timer_t, TUvClientSocket>;
  std::unique_ptr<TFailBox> Failing;
  int FailingCode = 0;
  // The address of the last attempt that got as far as dialling.
  TPeerAddress Dialled;
};

} // namespace platform::uv
