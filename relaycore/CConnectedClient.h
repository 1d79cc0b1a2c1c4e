// The client hub: listens on the client port, keeps a record per client
// connection that has sent anything, learns each client's name from its
// frames, delivers messages to one named local client or to all of them, and
// hands the rest to the server network.
#pragma once

#include "platform/EventLog.h"
#include "relaycore/SocketRecordList.h"
#include "relaycore/Wire.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace relay {

// Largest client payload accepted; a larger declared length closes the
// connection, as does a buffer this much plus a little without a frame.
inline constexpr std::size_t MaxClientFrameLength = 1u << 20;
inline constexpr TFrameLimits ClientFrameLimits{MaxClientFrameLength, MaxClientFrameLength + 64};

class TConnectedClient : public TSocketRecord {
public:
  const std::string& Name() const { return NameText; }
  std::string Buffer; // receive buffer of the frame reader

private:
  friend class TConnectedClientList;
  std::string NameText;     // Sender of the last complete frame
  std::uint64_t Serial = 0; // creation order, for first-match lookups by name
};

class TConnectedClientList : public TSocketRecordList<TConnectedClient> {
public:
  ~TConnectedClientList() override { Clear(); }

  TConnectedClient& Add();
  // Position of the first record, in list order, with exactly that name, or -1.
  int IndexOfName(std::string_view name) const;
  void SetSocket(TConnectedClient& record, platform::TConnection& socket) {
    TSocketRecordList::SetSocket(record, socket);
  }
  void SetName(TConnectedClient& record, std::string_view name);

private:
  void Forget(TConnectedClient& record) override;
  void Unindex(TConnectedClient& record);
  void Index(TConnectedClient& record);

  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Records bearing each name, in creation order, which is list order.
  std::unordered_map<std::string, std::vector<TConnectedClient*>, THash, std::equal_to<>> ByName;
  std::uint64_t NextSerial = 0;
};

class TConnectedClients : public TConnectedClientList {
public:
  TConnectedClients();
  ~TConnectedClients() override;

  void Open();
  void Close();
  // Handles the client frame in Message; true when it is also for the
  // server network.
  bool Deliver();
  bool DeliverFromNetwork(std::string_view text);
  // Wraps Frame into a FORWARD frame and offers it to every server link.
  void ForwardToServers();

  std::unique_ptr<platform::TServerSocket> Listener;
  // Working storage of the message in hand.
  std::string LengthField;
  std::string Sender;
  std::string Command;
  std::string Recipient;
  std::string Message;
  std::string Frame;

private:
  void LoadSettings();
  void ClientDisconnect(platform::TConnection& socket);
  void ClientError(platform::TConnection& socket, platform::TErrorEvent kind, int& errorCode);
  void ClientRead(platform::TConnection& socket);
  void SendToEveryConnection(const platform::TSharedText& text);
  void LogNamed(platform::TConnection& socket);
  void LogLeft(platform::TConnection& socket, platform::TLogLevel level, const std::string& how);

  std::vector<platform::TConnection*> BroadcastTargets; // reused by every broadcast
  std::string Scratch;
};

} // namespace relay
