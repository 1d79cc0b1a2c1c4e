#include "relaycore/CConnectedToServer.h"

#include "platform/IniFile.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/NodeLog.h"
#include "relaycore/ServerRelay.h"
#include "relaycore/Wire.h"

#include <algorithm>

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

void TConnectedToServer::SetDialAddress() {
  Socket->Host = Host;
  Socket->Port = Port;
}

void TConnectedToServer::Connect() {
  SetDialAddress();
  platform::Log(platform::TLogLevel::Debug, "link [" + Section + "] " + Target() + " dialling");
  Socket->Open();
  AttemptSeenByTick = true;
}

void TConnectedToServer::Disconnect() { Socket->Close(); }

std::string TConnectedToServer::Target() const {
  return platform::LogText(Socket->Host) + ":" + std::to_string(Socket->Port);
}

std::string TConnectedToServer::StateText() const {
  if (LoggedIn && Socket->Connected()) return "up";
  return Socket->Active() ? "dialling" : "down";
}

// A connect to a peer that drops packets waits out the kernel's back-off, far
// longer than a tick; one pending for a whole tick is given up and started
// anew. A name lookup cannot be given up: the tick waits for it.
void TConnectedToServer::ReconnectTimerTick() {
  LastTickAt = platform::MonotonicMilliseconds();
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
  platform::LogRepeating(platform::TLogLevel::Debug,
                         "link [" + Section + "] " + Target() + " dialling", LastTickAt);
  Socket->Open();
  AttemptSeenByTick = true;
}

void TConnectedToServer::SocketConnect() {
  std::string login;
  // The clock part the FORWARD frames use too: after a clock step back a
  // peer that saw our later stamps must not refuse this LOGIN.
  AssignFrame(login, {NodeIdentity, ServerMessages->SendTimestamps.ClockPart(), "LOGIN", Password});
  Socket->SendText(login);
  Buffer.clear();
  LoggedIn = true;
  Since = platform::NowUtc();
  platform::Log(platform::TLogLevel::Info,
                "link [" + Section + "] " + Target() + " up: connected and LOGIN sent");
}

// A drop of a link that was up; one that an error put down was logged there.
void TConnectedToServer::SocketDisconnect() {
  if (LoggedIn && !Stopping) LogDown("closed by the peer");
  LoggedIn = false;
  if (!Stopping) ReconnectTimer->SetEnabled(true);
}

void TConnectedToServer::SocketError(platform::TErrorEvent kind, int& errorCode) {
  if (IsUnsentBound(kind, errorCode)) {
    ReportLinkEvent("server link to " + Socket->PeerAddress().Text() + " closed: " +
                    LinkUnsentText(kind, errorCode) + "; it is dialled again at the next tick");
  }
  if (!Stopping) LogDown(ErrorReason(kind, errorCode));
  errorCode = 0;
  LoggedIn = false;
  if (Socket->Connected()) Socket->Close();
  if (!Stopping) ReconnectTimer->SetEnabled(true);
}

// A peer that stays away fails the same way at every tick: one line a
// minute for each link and reason.
void TConnectedToServer::LogDown(const std::string& reason) {
  LastError = reason;
  Since = platform::NowUtc();
  const std::int64_t now = platform::MonotonicMilliseconds();
  const std::int64_t wait =
      std::max<std::int64_t>(0, LastTickAt + ReconnectIntervalMilliseconds - now);
  const std::string head = "link [" + Section + "] " + Target() + " down: " + reason;
  platform::LogRepeating(platform::TLogLevel::Warning,
                         head + "; next try in " + std::to_string((wait + 999) / 1000) + " s", now,
                         head);
}

void TConnectedToServer::SocketRead() {
  const auto result = ReadServerFrames(Buffer, Socket->ReceiveText(), ServerFrameLimits,
                                       [&](const TServerFrame& frame) {
                                         HandleFrame(frame);
                                         return Socket->Connected();
                                       });
  if (result == TFrameReaderResult::TooLong) Socket->Close();
}

void TConnectedToServer::HandleFrame(const TServerFrame& frame) {
  Host.assign(frame.Origin);
  if (!ServerMessages->IsNewMessage(frame.Origin, frame.Timestamp, frame.Payload)) return;
  if (frame.Command == "FORWARD") Forward(Owner->LinkFanOut, frame, TLinkSide::Outgoing, *Socket);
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
    link.Section = section;
    // So that a link that ConnectAll never reached is dialled at its tick.
    link.SetDialAddress();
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

} // namespace relay
