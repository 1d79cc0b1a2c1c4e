// The client hub: listens on the client port, keeps a record per client
// connection that has sent anything, learns each client's name from its
// frames, delivers messages to one named local client or to all of them, and
// hands the rest to the server network.
#pragma once

#include "platform/EventLog.h"
#include "relaycore/CClientInputBudget.h"
#include "relaycore/CDeliveryRun.h"
#include "relaycore/CSnapshotSend.h"
#include "relaycore/CSocketRecordList.h"
#include "relaycore/ServerRelay.h"
#include "relaycore/Wire.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace relay {

// One client connection's record, made at its first read. Owned by
// TConnectedClients; refers to, never owns, the listener's connection.
// Erased inside any send or close that ends that connection (its error or
// disconnect event), and inside a send to any connection that sheds it as
// the slowest client (ShedSlowest), and inside any read of a client that
// passes the client input budget when it holds the most (BoundInput):
// after a send, look it up again (AfterSends). Loop thread only.
class TConnectedClient : public TSocketRecord {
public:
  explicit TConnectedClient(TClientInputBudget& budget) : Input(budget, *this) {}
  const std::string& Name() const { return NameText; }
  // What of the client input budget it holds now: its buffer and its name.
  std::size_t InputHeld() const { return Input.Held(); }
  std::string Buffer; // receive buffer of the frame reader

private:
  friend class TConnectedClientList;
  // Sender of the last complete frame; the one copy of it, which the index
  // by name refers to.
  std::string NameText;
  std::uint64_t Serial = 0; // creation order, for first-match lookups by name
  TClientInputBudget::TShare Input;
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
  // Counts what the record holds now toward the budget: after every change
  // of its buffer.
  void CountInput(TConnectedClient& record);
  const TClientInputBudget& InputBudget() const { return Budget; }

private:
  void Forget(TConnectedClient& record) override;
  void Unindex(TConnectedClient& record);
  void Index(TConnectedClient& record);
  // Keyed by creation order: the first bearer is the first, and one leaving
  // costs a lookup, however many share the name (every record that has not
  // named itself yet bears the empty one).
  using TBearers = std::map<std::uint64_t, TConnectedClient*>;
  using TNameIndex = std::unordered_map<std::string_view, TBearers>;
  void RekeyName(TNameIndex::iterator entry);

  // Every record's share refers to it: the destructor clears the list
  // before the members go.
  TClientInputBudget Budget;
  // Records bearing each name, in creation order, which is list order. The
  // key views the name of the first of them, so that the name is stored
  // once; it is moved on to the next bearer when the first goes.
  TNameIndex ByName;
  // The first bearer of the name found last, and the name found last to
  // have none here: runs of messages to one recipient, local or elsewhere,
  // skip the hash. Both are forgotten at every change of the index.
  mutable const TConnectedClient* LastFound = nullptr;
  mutable std::string LastMissed;
  mutable bool Missed = false;
  std::uint64_t NextSerial = 0;
};

// A client frame cut into views of the frame itself: valid while the frame
// is. A field that is missing is empty, and so is everything after it.
struct TClientMessage {
  std::string_view Sender;
  std::string_view Command;
  std::string_view Recipient; // only cut for a FORWARD message
  std::string_view Body;
};
TClientMessage CutClientMessage(std::string_view frame);
// The same from the payload alone, as the frame reader hands it over.
TClientMessage CutClientPayload(std::string_view payload);

// Where a client message goes once the local clients have had it.
enum class TRoute { Consumed, ToNetwork };

// Who a client message is for, decided once, before its first send.
struct TDelivery {
  bool Everybody = false; // every client here
  int Local = -1;         // else the index of the one client here it is for
  TRoute Route = TRoute::Consumed;
};

class TConnectedClients : public TConnectedClientList {
public:
  TConnectedClients();
  ~TConnectedClients() override;

  void Open();
  void Close();
  // Who the message is for, without sending.
  TDelivery DeliveryOf(const TClientMessage& message) const;
  // Sends the message to the local clients DeliveryOf found for it.
  // Touches nothing of the message after its first send.
  void Deliver(const TClientMessage& message, const TDelivery& delivery);
  // A client frame carried by a FORWARD frame from a link.
  [[nodiscard]] TRoute DeliverFromNetwork(std::string_view clientFrame);
  // The FORWARD frame that carries a client frame to the server network,
  // stamped now; to be sent with ForwardToServers before the next is made
  // (see FanOutFrame).
  TFanOutText WrapForServers(std::string_view clientFrame);
  // Offers a wrapped frame to every server link.
  void ForwardToServers(const TFanOutText& serverFrame);

  std::unique_ptr<platform::TServerSocket> Listener;

private:
  void LoadSettings();
  void ClientDisconnect(platform::TConnection& socket);
  void ClientError(platform::TConnection& socket, platform::TErrorEvent kind, int& errorCode);
  void ClientRead(platform::TConnection& socket);
  // Handles the frame in hand from the client whose record is at index,
  // which it keeps up to date; false when the record is gone. May move the
  // cursor on, past the frames of a run.
  bool HandleFrame(platform::TConnection& socket, int& index, TFrameCursor& frames);
  // Whether the message is for one client here and the next frame of the
  // read goes the same way.
  bool StartsRun(const TClientMessage& message, const TDelivery& delivery, TFrameCursor& frames);
  bool SendRun(platform::TConnection& socket, int& index, const TClientMessage& message,
               const TDelivery& delivery, TFrameCursor& frames);
  bool HasServerLinks() const;
  void SendToEveryConnection(const TFanOutText& text);
  void LogNamed(platform::TConnection& socket, std::string_view name);
  // Closes the clients holding the most input while all of them together
  // hold more than the budget; inside the read event of any client.
  void BoundInput();
  void CloseForInput(TConnectedClient& largest);
  void LogLeft(platform::TConnection& socket, platform::TLogLevel level, const std::string& how);

  TSnapshotSend<> EveryConnection; // the fan-out of every broadcast
  TLinkFanOut LinkFanOut;          // the clients' frames for the network, to every link
  TDeliveryRun Run;                // the storage of every run's deliveries
  std::string NewName;             // the sender's, when its frame renames it, kept across sends
  // The storage of the last broadcast, and of the last frame wrapped for the
  // links, when short enough to be copied by every send (FanOutFrame).
  std::string Broadcast;
  std::string Wrapped;
};

} // namespace relay
