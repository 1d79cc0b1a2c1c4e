#include "relaycore/CConnectedToServer.h"

#include "platform/IniFile.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

namespace relay {

TConnectedToServer::TConnectedToServer() : Socket(platform::NewClientSocket()) {
  Socket->OnConnect = [this](platform::TConnection&) { SocketConnect(); };
  Socket->OnDisconnect = [this](platform::TConnection&) { SocketDisconnect(); };
  Socket->OnError = [this](platform::TConnection&, platform::TErrorEvent kind, int& code) {
    SocketError(kind, code);
  };
  Socket->SetKeepAlive(ServerLinkKeepAlive);
  Socket->SetMaxUnsent(ServerLinkMaxUnsentBytes);
  Socket->OnRead = [this](platform::TConnection&) { SocketRead(); };
  ReconnectTimer = platform::NewTimer();
  ReconnectTimer->SetInterval(ReconnectIntervalMilliseconds);
  ReconnectTimer->OnTimer = [this] { ReconnectTimerTick(); };
  ReconnectTimer->SetEnabled(true);
}

// The timer goes first; the connection then goes without raising events.
TConnectedToServer::~TConnectedToServer() {
  ReconnectTimer.reset();
  Socket.reset();
}

void TConnectedToServer::HandAddress() {
  Socket->Host = Host;
  Socket->Port = Port;
}

void TConnectedToServer::Connect() {
  HandAddress();
  Socket->Open();
  AttemptSeenByTick = true;
}

void TConnectedToServer::Disconnect() { Socket->Close(); }

// A connect to a peer that drops packets waits out the kernel's back-off, far
// longer than a tick; one pending for a whole tick is given up and started
// anew. A name lookup cannot be given up: the tick waits for it.
void TConnectedToServer::ReconnectTimerTick() {
  switch (Socket->DialState()) {
  case platform::TDialState::Connected:
    return;
  case platform::TDialState::Resolving:
    AttemptSeenByTick = false;
    return;
  case platform::TDialState::Connecting:
    if (!AttemptSeenByTick) {
      AttemptSeenByTick = true;
      return;
    }
    Socket->Abandon();
    break;
  case platform::TDialState::Idle:
    break;
  }
  Socket->Open();
  AttemptSeenByTick = true;
}

void TConnectedToServer::SocketConnect() {
  std::string login;
  AssignFrame(login, {NodeIdentity, FormatTimestamp(), "LOGIN", Password});
  Socket->SendText(login);
  Buffer.clear();
  LoggedIn = true;
}

void TConnectedToServer::SocketDisconnect() {
  LoggedIn = false;
  if (!Stopping) ReconnectTimer->SetEnabled(true);
}

void TConnectedToServer::SocketError(platform::TErrorEvent kind, int& errorCode) {
  if (ClosedForUnsentBound(kind, errorCode)) {
    ReportLinkEvent("server link to " + Socket->PeerAddress().Text() + " closed: more than " +
                    std::to_string(ServerLinkMaxUnsentBytes >> 20) +
                    " MiB waiting to be sent; it is dialled again at the next tick");
  }
  errorCode = 0;
  LoggedIn = false;
  if (Socket->Connected()) Socket->Close();
  if (!Stopping) ReconnectTimer->SetEnabled(true);
}

void TConnectedToServer::SocketRead() {
  const auto result = FrameReader(Buffer, Socket->ReceiveText(), ServerFrameLimits,
                                  [&](std::string_view frame, std::string_view) {
                                    Frame.assign(frame);
                                    Payload = PayloadOf(Frame);
                                    HandleFrame();
                                    return Socket->Connected();
                                  });
  if (result == TFrameReaderResult::TooLong) Socket->Close();
}

void TConnectedToServer::HandleFrame() {
  ExtractToken(Payload, NUL, Origin);
  Host = Origin;
  ExtractToken(Payload, NUL, Timestamp);
  if (!ServerMessages->IsNewMessage(Origin, Timestamp, PayloadOf(Frame))) return;
  ExtractToken(Payload, NUL, Command);
  if (Command != "FORWARD") return;
  if (!ConnectedClients->DeliverFromNetwork(Payload)) return;
  Owner->Relay(Frame, this);
  ConnectedServers->Relay(Frame);
}

void TConnectedToServers::LoadFromIni() {
  const platform::TIniFile ini = ReadConfig();
  const int count = ini.ReadInteger("General", "ServerCount", 0);
  for (int n = 1; n <= count; ++n) {
    const std::string section = "Server" + std::to_string(n);
    TConnectedToServer& link = Add();
    link.Host = ini.ReadString(section, "IP", "");
    link.Port = ini.ReadInteger(section, "Port", 6667);
    link.Password = ini.ReadString(section, "Password", "");
    link.Owner = this;
    // So that a link that ConnectAll never reached is dialled at its tick.
    link.HandAddress();
  }
}

void TConnectedToServers::ConnectAll() {
  LoadFromIni();
  for (int i = 0; i < Count(); ++i) Items(i).Connect();
}

void TConnectedToServers::DisconnectAll() {
  for (int i = 0; i < Count(); ++i) Items(i).Disconnect();
  Clear();
}

void TConnectedToServers::SendLocal(std::string_view frame) { Relay(frame, nullptr); }

void TConnectedToServers::Relay(std::string_view frame, const TConnectedToServer* arrivedOn) {
  OutFrame.assign(frame);
  ArrivedOn = arrivedOn;
  Broadcast();
}

// A failing send only puts its link Down; no event removes a link, so the
// walk stays valid.
void TConnectedToServers::Broadcast() {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    TConnectedToServer& link = Items(i);
    if (&link != ArrivedOn && link.LoggedIn && link.Socket->Connected()) {
      link.Socket->SendText(OutFrame);
    }
  }
}

} // namespace relay
