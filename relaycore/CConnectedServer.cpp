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

std::string LinkUnsentText(platform::TErrorEvent kind, int errorCode) {
  if (IsUnsentBudget(kind, errorCode)) {
    return "the links together held too much waiting to be sent, this one the most";
  }
  return "more than " + std::to_string(ServerLinkMaxUnsentBytes >> 20) + " MiB waiting to be sent";
}

void TConnectedServers::ClientError(platform::TConnection& socket, platform::TErrorEvent kind,
                                    int& errorCode) {
  if (IsUnsentBound(kind, errorCode)) {
    ReportLinkEvent("server link from " + AddressText(socket) +
                    " closed: " + LinkUnsentText(kind, errorCode));
  }
  errorCode = 0;
  Admission.Forget(socket);
  RemoveSocket(socket);
}

void TConnectedServers::ClientRead(platform::TConnection& socket) {
  int index = IndexOfSocket(socket);
  if (index < 0) {
    SetSocket(Add(), socket);
    index = IndexOfSocket(socket);
  }
  const auto result = ReadServerFrames(
      Items(index).Buffer, socket.ReceiveText(), ServerFrameLimits,
      [&](const TServerFrame& frame) { return HandleFrame(socket, index, frame); });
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

bool TConnectedServers::HandleFrame(platform::TConnection& socket, int& index,
                                    const TServerFrame& frame) {
  // A failing send may remove this record, or one before it; the
  // connection in hand stays valid until the read event returns.
  bool goOn = false;
  index = AfterSends(socket, index, [&] { goOn = HandleFrame(socket, Items(index), frame); });
  return goOn && index >= 0;
}

bool TConnectedServers::HandleFrame(platform::TConnection& socket, TConnectedServer& server,
                                    const TServerFrame& frame) {
  server.PeerOrigin.assign(frame.Origin);
  if (!server.LoggedIn) {
    // A link that has not logged in may only log in: nothing else it sends
    // reaches the filter, so it cannot change how this node sees its peers.
    if (frame.Command != "LOGIN") return true;
    WarnOwnIdentity(socket, server, frame.Origin);
    return Login(socket, server, frame);
  }
  if (!ServerMessages->IsNewMessage(frame.Origin, frame.Timestamp, frame.Payload)) return true;
  if (frame.Command == "FORWARD") {
    Forward(LinkFanOut, frame, TLinkSide::Incoming, socket);
    return true;
  }
  if (frame.Command == "LOGIN") return Login(socket, server, frame);
  return true;
}

// The password is checked before the filter sees the frame.
// An address that keeps guessing is not judged at all until its block ends.
bool TConnectedServers::Login(platform::TConnection& socket, TConnectedServer& server,
                              const TServerFrame& frame) {
  const std::int64_t now = platform::MonotonicMilliseconds();
  const platform::TPeerAddress peer = socket.PeerAddress();
  if (!server.LoggedIn && Admission.Blocked(peer, now)) {
    LogRefused(socket, "blocked address", now);
    socket.Close();
    return false;
  }
  std::string_view rest = frame.Rest;
  std::string_view password;
  ExtractToken(rest, NUL, password);
  if (!SamePassword(password, ServerPassword)) {
    LogRefused(socket, "wrong password", now);
    if (!server.LoggedIn) Admission.WrongPassword(peer, now);
    socket.Close();
    return false;
  }
  if (server.LoggedIn) return true;
  if (ServerMessages->IsNewMessage(frame.Origin, frame.Timestamp, frame.Payload)) {
    server.LoggedIn = true;
    platform::Log(platform::TLogLevel::Info, "server " + AddressText(socket) + " logged in as " +
                                                 platform::LogText(frame.Origin));
    Admission.Forget(socket);
  }
  return true;
}

// Its LOGIN would be taken for this node's own frame: say why it never links.
void TConnectedServers::WarnOwnIdentity(platform::TConnection& socket, TConnectedServer& server,
                                        std::string_view origin) {
  if (server.WarnedOwnIdentity || origin != NodeIdentity) return;
  server.WarnedOwnIdentity = true;
  platform::Log(platform::TLogLevel::Warning,
                "server " + AddressText(socket) + " logs in with this node's identity " +
                    platform::LogText(NodeIdentity) + ": two nodes share a computer name");
}

} // namespace relay
