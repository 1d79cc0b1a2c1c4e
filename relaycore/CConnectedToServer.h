// Outgoing server links: the peers this node dials. Each link logs in with a
// LOGIN frame as soon as its connection is up, carries FORWARD frames both
// ways (where they go: ServerRelay), and redials at every tick of its timer
// while it is down.
#pragma once

#include "platform/Platform.h"
#include "relaycore/ServerRelay.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

class TConnectedToServers;

inline constexpr unsigned ReconnectIntervalMilliseconds = 10'000;

// One outgoing link: a configured peer, dialled again while it is down.
// Owned by TConnectedToServers; owns its dialling socket and its reconnect
// timer. Never erased inside a send or close: a send that fails, or a close,
// puts the link down (its error and disconnect events) and it stays in its
// list, so a reference to it survives any send; only DisconnectAll (StopAll,
// ReloadAll) erases links. Loop thread only.
class TConnectedToServer {
public:
  TConnectedToServer();
  ~TConnectedToServer();
  TConnectedToServer(const TConnectedToServer&) = delete;
  TConnectedToServer& operator=(const TConnectedToServer&) = delete;

  // Sets the address the socket dials to Host and Port; the socket keeps
  // it when Host later follows the frames read.
  void SetDialAddress();
  // Sets the dial address and opens the connection.
  void Connect();
  // Closes the connection, raising its disconnect event before returning.
  void Disconnect();

  TConnectedToServers* Owner = nullptr;
  std::unique_ptr<platform::TClientSocket> Socket; // owned by the link
  // The address dialled, until the first frame is read; from then on the
  // Origin of the last frame read.
  std::string Host;
  int Port = 6667;
  std::string Password;
  std::string Buffer;                               // receive buffer of the frame reader
  bool LoggedIn = false;                            // from the LOGIN frame sent until the next drop
  std::unique_ptr<platform::TTimer> ReconnectTimer; // runs while the link exists
  // The attempt pending now was started at, or already connecting at, the
  // previous tick: a TCP connect still pending at this tick has hung.
  bool AttemptSeenByTick = false;

  // For the event log and the snapshot.
  std::string Section;                              // "Server1", ...
  std::string LastError;                            // why it last went down
  platform::TSystemTime Since = platform::NowUtc(); // of the state it is in
  // "up", "dialling" or "down".
  std::string StateText() const;
  // The address dialled, "host:port".
  std::string Target() const;

private:
  void LogDown(const std::string& reason);
  std::int64_t LastTickAt = platform::MonotonicMilliseconds();

  void ReconnectTimerTick();
  void SocketConnect();
  void SocketDisconnect();
  void SocketError(platform::TErrorEvent kind, int& errorCode);
  void SocketRead();
  void HandleFrame(const TServerFrame& frame);
};

class TConnectedToServerList {
public:
  TConnectedToServerList() = default;
  TConnectedToServerList(const TConnectedToServerList&) = delete;
  TConnectedToServerList& operator=(const TConnectedToServerList&) = delete;
  ~TConnectedToServerList() { Clear(); }

  TConnectedToServer& Add() { return *Links.emplace_back(std::make_unique<TConnectedToServer>()); }
  TConnectedToServer& Items(int index) { return *Links.at(static_cast<std::size_t>(index)); }
  int Count() const { return static_cast<int>(Links.size()); }
  void Clear() { Links.clear(); }

private:
  std::vector<std::unique_ptr<TConnectedToServer>> Links;
};

class TConnectedToServers : public TConnectedToServerList {
public:
  // Appends a link per [ServerN] section, for N from 1 to [General] ServerCount.
  void LoadFromIni();
  void ConnectAll();
  void DisconnectAll();

  // Relays the frames read on these links to the other links.
  TLinkFanOut LinkFanOut;
};

} // namespace relay
