#include "relaycore/CConnectedServer.h"

#include "platform/IniFile.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/NodeLog.h"

namespace relay {

bool SamePassword(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  const std::size_t n = given.size() > expected.size() ? given.size() : expected.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff = static_cast<unsigned char>(diff | (a ^ b));
  }
  return diff == 0;
}

TConnectedServers::TConnectedServers()
    : Listener(platform::NewServerSocket()), AdmissionTimer(platform::NewTimer()) {
  Listener->OnAccept = [this](platform::TConnection& s) { return ClientAccept(s); };
  Listener->OnClientDisconnect = [this](platform::TConnection& s) { ClientDisconnect(s); };
  Listener->OnClientError = [this](platform::TConnection& s, platform::TErrorEvent kind,
                                   int& code) { ClientError(s, kind, code); };
  Listener->OnClientRead = [this](platform::TConnection& s) { ClientRead(s); };
  AdmissionTimer->SetInterval(AdmissionTickMilliseconds);
  AdmissionTimer->OnTimer = [this] { AdmissionTimerTick(); };
  LoadSettings();
}

TConnectedServers::~TConnectedServers() {
  AdmissionTimer.reset();
  Listener.reset();
  Clear();
}

void TConnectedServers::LoadSettings() {
  const platform::TIniFile ini = ReadConfig();
  Listener->Port = ini.ReadInteger("Connection", "ServerPort", 6667);
  ServerPassword = ini.ReadString("Connection", "ServerPassword", "");
}

void TConnectedServers::Open() {
  OpenListener(*Listener, "ServerPort");
  AdmissionTimer->SetEnabled(true);
  platform::Log(platform::TLogLevel::Info,
                "listening for servers on port " + std::to_string(Listener->Port));
}

void TConnectedServers::Close() {
  AdmissionTimer->SetEnabled(false);
  Listener->Close();
  Clear();
  Admission.Clear();
}

bool TConnectedServers::ClientAccept(platform::TConnection& socket) {
  const std::int64_t now = platform::MonotonicMilliseconds();
  if (!Admission.Admit(socket, now)) {
    LogRefused(socket,
               Admission.Blocked(socket.PeerAddress(), now)
                   ? "blocked address"
                   : "too many connections waiting to log in",
               now);
    return false;
  }
  socket.SetKeepAlive(ServerLinkKeepAlive);
  socket.SetMaxUnsent(ServerLinkMaxUnsentBytes);
  return true;
}

// A refused peer often tries again at once: one line a minute per address
// and reason.
void TConnectedServers::LogRefused(platform::TConnection& socket, const std::string& reason,
                                   std::int64_t now) {
  const std::string line = "server " + AddressText(socket) + " refused: " + reason;
  platform::LogRepeating(platform::TLogLevel::Warning, line, now,
                         socket.PeerAddress().IpText() + " " + reason);
}

void TConnectedServers::AdmissionTimerTick() {
  // Each close forgets its connection; none of them is touched afterwards.
  for (platform::TConnection* socket : Admission.Overdue(platform::MonotonicMilliseconds())) {
    socket->Close();
  }
}

void TConnectedServers::ClientDisconnect(platform::TConnection& socket) {
  Admission.Forget(socket);
  RemoveSocket(socket);
}

void TConnectedServers::ClientError(platform::TConnection& socket, platform::TErrorEvent kind,
                                    int& errorCode) {
  if (IsUnsentBound(kind, errorCode)) {
    ReportLinkEvent("server link from " + AddressText(socket) + " closed: more than " +
                    std::to_string(ServerLinkMaxUnsentBytes >> 20) + " MiB waiting to be sent");
  }
  errorCode = 0;
  Admission.Forget(socket);
  RemoveSocket(socket);
}

void TConnectedServers::ClientRead(platform::TConnection& socket) {
  int index = IndexOfSocket(socket);
  if (index < 0) {
    SetSocket(Add(), socket);
    index = Count() - 1;
  }
  const auto result = FrameReader(Items(index).Buffer, socket.ReceiveText(), ServerFrameLimits,
                                  [&](std::string_view frame, std::string_view) {
                                    Frame.assign(frame);
                                    Payload = PayloadOf(Frame);
                                    return HandleFrame(socket);
                                  });
  if (result == TFrameReaderResult::TooLong) socket.Close();
  // A connection that logged in, or went, is no longer waiting; this records nothing then.
  if (const int still = IndexOfSocket(socket); still >= 0) {
    Admission.Buffered(socket, Items(still).Buffer.size());
  }
  BoundWaitingBuffers();
}

void TConnectedServers::BoundWaitingBuffers() {
  while (Admission.BufferedTotal() > MaxWaitingBufferedBytes) {
    platform::TConnection* largest = Admission.LargestBuffer();
    if (!largest) return;
    largest->Close();
  }
}

bool TConnectedServers::HandleFrame(platform::TConnection& socket) {
  TConnectedServer& server = Items(IndexOfSocket(socket));
  ExtractToken(Payload, NUL, Origin);
  server.PeerOrigin = Origin;
  ExtractToken(Payload, NUL, Timestamp);
  if (!server.LoggedIn) {
    // A link that has not logged in may only log in: nothing else it sends
    // reaches the filter, so it cannot change how this node sees its peers.
    ExtractToken(Payload, NUL, Command);
    if (Command != "LOGIN") return true;
    WarnOwnIdentity(socket, server);
    return Login(socket, server);
  }
  if (!ServerMessages->IsNewMessage(Origin, Timestamp, PayloadOf(Frame))) return true;
  ExtractToken(Payload, NUL, Command);
  if (Command == "FORWARD") {
    Forward(socket);
  } else if (Command == "LOGIN") {
    return Login(socket, server);
  }
  return true;
}

// The password is checked before the filter sees the frame.
// An address that keeps guessing is not judged at all until its block ends.
bool TConnectedServers::Login(platform::TConnection& socket, TConnectedServer& server) {
  const std::int64_t now = platform::MonotonicMilliseconds();
  const platform::TPeerAddress peer = socket.PeerAddress();
  if (!server.LoggedIn && Admission.Blocked(peer, now)) {
    LogRefused(socket, "blocked address", now);
    socket.Close();
    return false;
  }
  std::string_view password;
  ExtractToken(Payload, NUL, password);
  if (!SamePassword(password, ServerPassword)) {
    LogRefused(socket, "wrong password", now);
    if (!server.LoggedIn) Admission.WrongPassword(peer, now);
    socket.Close();
    return false;
  }
  if (server.LoggedIn) return true;
  if (ServerMessages->IsNewMessage(Origin, Timestamp, PayloadOf(Frame))) {
    server.LoggedIn = true;
    platform::Log(platform::TLogLevel::Info,
                  "server " + AddressText(socket) + " logged in as " + platform::LogText(Origin));
    Admission.Forget(socket);
  }
  return true;
}

// Its LOGIN would be taken for this node's own frame: say why it never links.
void TConnectedServers::WarnOwnIdentity(platform::TConnection& socket, TConnectedServer& server) {
  if (server.WarnedOwnIdentity || Origin != NodeIdentity) return;
  server.WarnedOwnIdentity = true;
  platform::Log(platform::TLogLevel::Warning,
                "server " + AddressText(socket) + " logs in with this node's identity " +
                    platform::LogText(NodeIdentity) + ": two nodes share a computer name");
}

void TConnectedServers::Forward(platform::TConnection& socket) {
  if (!ConnectedClients->DeliverFromNetwork(Payload)) return;
  ArrivedOn = &socket;
  Broadcast();
  ConnectedToServers->Relay(Frame);
}

void TConnectedServers::SendLocal(std::string_view frame) { Relay(frame); }

void TConnectedServers::Relay(std::string_view frame) {
  Frame.assign(frame);
  ArrivedOn = nullptr;
  Broadcast();
}

void TConnectedServers::Broadcast() {
  // A failing send removes its record at once; walk the connections as they
  // were, and skip any whose record has gone meanwhile.
  BroadcastTargets.clear();
  for (int i = 0; i < Count(); ++i) {
    TConnectedServer& server = Items(i);
    if (server.LoggedIn && server.Socket() != ArrivedOn)
      BroadcastTargets.push_back(server.Socket());
  }
  for (platform::TConnection* socket : BroadcastTargets) {
    if (IndexOfSocket(*socket) >= 0 && socket->Connected()) socket->SendText(Frame);
  }
}

} // namespace relay
