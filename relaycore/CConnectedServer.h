// Incoming server links: servers that dial this node's server port. Checks
// each one's LOGIN password and carries FORWARD frames both ways.
#pragma once

#include "relaycore/CConnectedClient.h"
#include "relaycore/SocketRecordList.h"
#include "relaycore/Wire.h"

#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Room for the server header around the largest client frame, so that every
// frame a client may send can cross the network.
inline constexpr std::size_t MaxServerHeaderLength = 256;
inline constexpr std::size_t MaxServerFrameLength =
    ClientFrameLimits.MaxPending + MaxServerHeaderLength;
inline constexpr TFrameLimits ServerFrameLimits{MaxServerFrameLength, MaxServerFrameLength + 64};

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
  // A FORWARD frame this node created: to every logged-in link.
  void SendLocal(std::string_view frame);
  // A frame read on an outgoing link: to every logged-in incoming link.
  void Relay(std::string_view frame);
  // Sends Frame to every logged-in link but the one it arrived on.
  void Broadcast();

  std::unique_ptr<platform::TServerSocket> Listener;
  std::string ServerPassword;
  // Working storage of the frame in hand.
  std::string Command;
  std::string Origin; // of the frame in hand, for the filter
  // The payload of Frame, consumed field by field: a view into Frame.
  std::string_view Payload;
  std::string Frame;
  std::string Timestamp;
  // The link the frame in hand was read on, which Broadcast skips; none for
  // frames that arrived otherwise.
  const platform::TConnection* ArrivedOn = nullptr;

private:
  void LoadSettings();
  void ClientDisconnect(platform::TConnection& socket);
  void ClientError(platform::TConnection& socket, platform::TErrorEvent kind, int& errorCode);
  void ClientRead(platform::TConnection& socket);
  // Handles one complete frame; false when the link was closed.
  bool HandleFrame(platform::TConnection& socket);
  bool Login(platform::TConnection& socket, TConnectedServer& server);
  void WarnOwnIdentity(platform::TConnection& socket, TConnectedServer& server);
  void Forward(platform::TConnection& socket);

  std::vector<platform::TConnection*> BroadcastTargets; // reused by every walk
};

// Compares in time that depends on the lengths only, not on where the texts
// differ.
bool SamePassword(std::string_view given, std::string_view expected);

} // namespace relay
