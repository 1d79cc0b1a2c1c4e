// A listening socket and the connections it accepts.
#pragma once

#include "platform/Platform.h"
#include "platform/SlotList.h"
#include "platform/uv/Handle.h"
#include "platform/uv/Stream.h"

#include <cstdint>
#include <memory>

namespace platform::uv {

class TUvServerSocket;

class TUvServerConnection final : public TConnection, public TSlotted, private TStreamOwner {
public:
  TUvServerConnection(TUvServerSocket& listener, TSendClass c)
      : Listener(listener), Stream(*this, c) {}

  int Start(std::unique_ptr<TTcpBox> tcp);
  // Closes without any event: the listener is going away.
  void ShutQuietly() { Stream.Shut(); }

  bool Connected() const override { return Stream.Connected(); }
  void SendText(std::string_view text) override { Stream.Send(std::span(&text, 1)); }
  void SendTexts(std::span<const std::string_view> texts) override { Stream.Send(texts); }
  void SendShared(const TSharedText& text) override { Stream.SendShared(text); }
  std::string_view ReceiveText() override { return Stream.Received(); }
  void Close() override;
  TPeerAddress PeerAddress() const override { return Peer; }
  void SetKeepAlive(const TKeepAlive& settings) override { Stream.SetKeepAlive(settings); }
  void SetMaxUnsent(std::size_t bytes) override { Stream.SetMaxUnsent(bytes); }
  int Descriptor() const { return Stream.Descriptor(); }

private:
  void StreamRead() override;
  void StreamError(TErrorEvent kind, int errorCode) override;
  void StreamEnded() override { Close(); }

  TUvServerSocket& Listener;
  TStream Stream;
  // Kept from the start, so that it can still be told after the close.
  TPeerAddress Peer;
};

class TUvServerSocket final : public TServerSocket {
public:
  TUvServerSocket() = default;
  ~TUvServerSocket() override;
  TUvServerSocket(const TUvServerSocket&) = delete;
  TUvServerSocket& operator=(const TUvServerSocket&) = delete;

  void Open() override;
  void Close() override;
  bool Active() const override { return Listening != nullptr; }
  std::size_t ActiveConnections() const override { return Clients.Size(); }
  TConnection& Connections(std::size_t index) override { return Clients.Nth(index); }

  // Takes a closed connection off the list, in O(1); it lives on until the
  // event in progress has returned.
  void Release(const TUvServerConnection& connection);
  // Accepts the connection left waiting when the last pass's budget ran out.
  void AcceptWaiting();

private:
  using TListenBox = THandleBox<uv_tcp_t, TUvServerSocket>;

  static void OnConnection(uv_stream_t* server, int status);
  void Accept(uv_stream_t* server);
  void AcceptFailed(int uvCode);
  bool Admitted(TUvServerConnection& client);

  std::unique_ptr<TListenBox> Listening;
  TSlotList<TUvServerConnection> Clients; // in the order they were accepted
  std::uint64_t NextAcceptReport = 0;
  std::uint64_t BudgetPass = 0; // the loop pass the count below belongs to
  std::size_t AcceptedInPass = 0;
  bool Waiting = false; // libuv holds a connection for us and polls no more
};

} // namespace platform::uv
