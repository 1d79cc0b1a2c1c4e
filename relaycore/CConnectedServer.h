// Incoming server links: servers that dial this node's server port. Checks
// each one's LOGIN password and carries FORWARD frames both ways (where they
// go: ServerRelay).
#pragma once

#include "relaycore/CServerAdmission.h"
#include "relaycore/CSocketRecordList.h"
#include "relaycore/ServerRelay.h"
#include "relaycore/Wire.h"

#include <string>
#include <string_view>

namespace relay {

// A server link carries a whole network's bursts, so it may hold more unsent
// bytes than a client.
inline constexpr std::size_t ServerLinkMaxUnsentBytes = 64u << 20;
// What a link closed for unsent bytes (IsUnsentBound) held, for its report:
// more than its own bound, or the most when the links' budget was past.
std::string LinkUnsentText(platform::TErrorEvent kind, int errorCode);
// A peer that vanishes without FIN or RST is found dead within 30 s, idle or
// not: probes after 10 s of silence, 5 s apart, three unanswered; and unsent
// data unacknowledged for 25 s.
inline constexpr platform::TKeepAlive ServerLinkKeepAlive{10, 5, 3, 25'000};
inline constexpr unsigned AdmissionTickMilliseconds = 1000;

// One incoming link's record, made at its first read. Owned by
// TConnectedServers; refers to, never owns, the listener's connection.
// Erased inside any send or close that ends that connection (its error or
// disconnect event); a send that ends another link erases that one's record,
// which moves this one when it stood before: after a send, look it up again
// (AfterSends). Loop thread only.
class TConnectedServer : public TSocketRecord {
public:
  std::string PeerOrigin;         // Origin of the last complete frame read
  std::string Buffer;             // receive buffer of the frame reader
  bool LoggedIn = false;          // only logged-in links send and receive FORWARD frames
  bool WarnedOwnIdentity = false; // told the log once that it logs in as this node
};

class TConnectedServerList : public TSocketRecordList<TConnectedServer> {
public:
  ~TConnectedServerList() override { Clear(); }
  TConnectedServer& Add() { return Append(std::make_unique<TConnectedServer>()); }
  void SetSocket(TConnectedServer& record, platform::TConnection& socket) {
    TSocketRecordList::SetSocket(record, socket);
  }
};

class TConnectedServers : public TConnectedServerList {
public:
  TConnectedServers();
  ~TConnectedServers() override;

  void Open();
  void Close();

  std::unique_ptr<platform::TServerSocket> Listener;
  // Closes server connections that have not logged in by their deadline.
  std::unique_ptr<platform::TTimer> AdmissionTimer;
  TServerAdmission Admission;
  std::string ServerPassword;

private:
  void LoadSettings();
  bool ClientAccept(platform::TConnection& socket);
  void AdmissionTimerTick();
  void ClientDisconnect(platform::TConnection& socket);
  void ClientError(platform::TConnection& socket, platform::TErrorEvent kind, int& errorCode);
  void ClientRead(platform::TConnection& socket);
  // Handles one complete frame from the link whose record is at index,
  // which it keeps up to date; false when the link was closed.
  bool HandleFrame(platform::TConnection& socket, int& index, const TServerFrame& frame);
  bool HandleFrame(platform::TConnection& socket, TConnectedServer& server,
                   const TServerFrame& frame);
  bool Login(platform::TConnection& socket, TConnectedServer& server, const TServerFrame& frame);
  void LogRefused(platform::TConnection& socket, const std::string& reason, std::int64_t now);
  void WarnOwnIdentity(platform::TConnection& socket, TConnectedServer& server,
                       std::string_view origin);
  // Closes the links not logged in that hold the most, while they hold too much.
  void BoundWaitingBuffers();

  TLinkFanOut LinkFanOut; // relays the frames read on these links to the other links
};

// Compares in time that depends on the lengths only, not on where the texts
// differ.
bool SamePassword(std::string_view given, std::string_view expected);

} // namespace relay
