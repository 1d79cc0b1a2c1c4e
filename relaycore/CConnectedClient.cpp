#include "relaycore/CConnectedClient.h"

#include "platform/IniFile.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/Common.h"
#include "relaycore/NodeLog.h"
#include "relaycore/ServerRelay.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace relay {
namespace {

// "256 MiB", or bytes when not whole MiB (a bound a test made small).
std::string SizeText(std::size_t bytes) {
  constexpr std::size_t MiB = 1u << 20;
  if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

} // namespace

TConnectedClient& TConnectedClientList::Add() {
  auto record = std::make_unique<TConnectedClient>(Budget);
  record->Serial = NextSerial++;
  TConnectedClient& added = Append(std::move(record));
  Index(added);
  return added;
}

int TConnectedClientList::IndexOfName(std::string_view name) const {
  if (LastFound && LastFound->NameText == name) return PositionOf(*LastFound);
  if (Missed && LastMissed == name) return -1;
  auto it = ByName.find(name);
  if (it == ByName.end()) {
    LastMissed.assign(name);
    Missed = true;
    return -1;
  }
  LastFound = it->second.begin()->second;
  return PositionOf(*LastFound);
}

void TConnectedClientList::SetName(TConnectedClient& record, std::string_view name) {
  if (record.NameText == name) return;
  Unindex(record);
  // Fresh storage: a long name replaced by a short one leaves nothing behind.
  record.NameText = std::string(name);
  Index(record);
  CountInput(record);
}

void TConnectedClientList::CountInput(TConnectedClient& record) {
  record.Input.Set(record.Buffer.size() + record.NameText.size());
}

void TConnectedClientList::Forget(TConnectedClient& record) { Unindex(record); }

void TConnectedClientList::Index(TConnectedClient& record) {
  LastFound = nullptr;
  Missed = false;
  auto it = ByName.find(record.NameText);
  if (it == ByName.end()) it = ByName.emplace(record.NameText, TBearers{}).first;
  TBearers& bearers = it->second;
  // A new record is the last; a renamed one may come before the others.
  bearers.emplace_hint(bearers.end(), record.Serial, &record);
  // The key views the first bearer's name, which this one's may now be.
  if (bearers.size() > 1 && bearers.begin()->second == &record) RekeyName(it);
}

void TConnectedClientList::Unindex(TConnectedClient& record) {
  LastFound = nullptr;
  Missed = false;
  auto it = ByName.find(record.NameText);
  if (it == ByName.end()) return;
  TBearers& bearers = it->second;
  const bool first = bearers.begin()->second == &record;
  bearers.erase(record.Serial);
  if (bearers.empty()) {
    ByName.erase(it);
  } else if (first) {
    RekeyName(it);
  }
}

// The key is equal to the new first bearer's name, so it hashes alike: the
// entry keeps its place and only the view changes.
void TConnectedClientList::RekeyName(TNameIndex::iterator entry) {
  auto node = ByName.extract(entry);
  node.key() = node.mapped().begin()->second->NameText;
  ByName.insert(std::move(node));
}

TConnectedClients::TConnectedClients() : Listener(platform::NewServerSocket()) {
  // When the node holds too much unsent, the slowest client goes, never a
  // server link.
  Listener->ShedSlowest = true;
  Listener->OnClientDisconnect = [this](platform::TConnection& s) { ClientDisconnect(s); };
  Listener->OnClientError = [this](platform::TConnection& s, platform::TErrorEvent kind,
                                   int& code) { ClientError(s, kind, code); };
  Listener->OnClientRead = [this](platform::TConnection& s) { ClientRead(s); };
  LoadSettings();
}

TConnectedClients::~TConnectedClients() {
  Listener.reset();
  Clear();
}

void TConnectedClients::LoadSettings() {
  Listener->Port = ReadConfig().ReadInteger("Connection", "ClientPort", 6666);
}

void TConnectedClients::Open() {
  OpenListener(*Listener, "ClientPort");
  platform::Log(platform::TLogLevel::Info,
                "listening for clients on port " + std::to_string(Listener->Port));
}

void TConnectedClients::Close() {
  Listener->Close();
  Clear();
}

void TConnectedClients::ClientDisconnect(platform::TConnection& socket) {
  LogLeft(socket, platform::TLogLevel::Debug, "left");
  RemoveSocket(socket);
}

void TConnectedClients::ClientError(platform::TConnection& socket, platform::TErrorEvent kind,
                                    int& errorCode) {
  if (IsUnsentBound(kind, errorCode)) {
    LogLeft(socket, platform::TLogLevel::Warning, "closed: " + ErrorReason(kind, errorCode));
  } else {
    LogLeft(socket, platform::TLogLevel::Debug, "left: " + ErrorReason(kind, errorCode));
  }
  errorCode = 0;
  RemoveSocket(socket);
}

// Only connections that have a record were ever logged as connected.
void TConnectedClients::LogLeft(platform::TConnection& socket, platform::TLogLevel level,
                                const std::string& how) {
  if (!platform::LogEnabled(level)) return;
  const int index = IndexOfSocket(socket);
  if (index < 0) return;
  platform::Log(level, "client " + AddressText(socket) + " (" +
                           platform::LogText(Items(index).Name()) + ") " + how);
}

void TConnectedClients::ClientRead(platform::TConnection& socket) {
  int index = IndexOfSocket(socket);
  if (index < 0) {
    SetSocket(Add(), socket);
    index = IndexOfSocket(socket);
    if (platform::LogEnabled(platform::TLogLevel::Debug))
      platform::Log(platform::TLogLevel::Debug, "client " + AddressText(socket) + " connected");
  }
  const TServerMessageList::TRead read(*ServerMessages);
  TFrameCursor frames(Items(index).Buffer, socket.ReceiveText(), ClientFrameLimits);
  while (frames.Next()) {
    if (!HandleFrame(socket, index, frames)) return;
  }
  if (frames.Finish() == TFrameReaderResult::TooLong) {
    socket.Close();
    return;
  }
  CountInput(Items(index));
  BoundInput();
}

void TConnectedClients::BoundInput() {
  while (InputBudget().Over()) {
    TConnectedClient* largest = InputBudget().Largest();
    if (!largest) return;
    CloseForInput(*largest);
  }
}

// The record goes before the close, so that the client is logged once, and
// so that a connection whose events the platform holds back until the event
// in hand has returned counts no more.
void TConnectedClients::CloseForInput(TConnectedClient& largest) {
  platform::TConnection& socket = *largest.Socket();
  const std::string reason =
      "client input past " + SizeText(InputBudget().Max()) + ", the most held by this client";
  const std::int64_t now = platform::MonotonicMilliseconds();
  platform::LogRepeating(platform::TLogLevel::Warning,
                         "client " + AddressText(socket) + " (" +
                             platform::LogText(largest.Name()) + ") closed: " + reason,
                         now, socket.PeerAddress().IpText() + " " + reason);
  RemoveSocket(socket);
  socket.Close();
}

namespace {

// What comes before the body of a message: sender, FORWARD, recipient.
std::string_view FieldsOf(const TClientMessage& message, std::string_view payload) {
  return payload.substr(0, static_cast<std::size_t>(message.Body.data() - payload.data()));
}

} // namespace

// The frame may lie in this client's buffer, which a failing send to this
// very client frees: what the network is to get is made before the first
// send, and only a new name for the sender is kept beyond it.
bool TConnectedClients::HandleFrame(platform::TConnection& socket, int& index,
                                    TFrameCursor& frames) {
  const TClientMessage message = CutClientPayload(frames.Payload());
  const bool renamed = Items(index).Name() != message.Sender;
  if (renamed) NewName.assign(message.Sender);
  const TDelivery delivery = DeliveryOf(message);
  // A new name may change where the next frame's recipient is found.
  if (!renamed && StartsRun(message, delivery, frames))
    return SendRun(socket, index, message, delivery, frames);
  const bool toNetwork = HasServerLinks() && delivery.Route == TRoute::ToNetwork;
  TFanOutText forward;
  if (toNetwork) forward = WrapForServers(frames.Frame());
  index = AfterSends(socket, index, [&] {
    Deliver(message, delivery);
    if (toNetwork) ForwardToServers(forward);
  });
  if (index < 0) return false;
  if (renamed) {
    LogNamed(socket, NewName);
    SetName(Items(index), NewName);
  }
  return true;
}

bool TConnectedClients::StartsRun(const TClientMessage& message, const TDelivery& delivery,
                                  TFrameCursor& frames) {
  if (delivery.Everybody || delivery.Local < 0 || !Items(delivery.Local).Socket()) return false;
  return TDeliveryRun::GoesSameWay(FieldsOf(message, frames.Payload()), frames.PeekPayload());
}

// The run: this frame and those after it in the read that go the same way,
// as StartsRun found the next one does, collected and sent at once.
bool TConnectedClients::SendRun(platform::TConnection& socket, int& index,
                                const TClientMessage& message, const TDelivery& delivery,
                                TFrameCursor& frames) {
  platform::TConnection& target = *Items(delivery.Local).Socket();
  const std::string_view fields = FieldsOf(message, frames.Payload());
  Run.Start(message.Body);
  do {
    frames.Next();
    Run.Add(frames.Payload().substr(fields.size()));
  } while (Run.Continues(fields, frames.PeekPayload()));
  index = AfterSends(socket, index, [&] { Run.Send(target); });
  return index >= 0;
}

void TConnectedClients::LogNamed(platform::TConnection& socket, std::string_view name) {
  platform::Log(platform::TLogLevel::Debug,
                "client " + AddressText(socket) + " is named " + platform::LogText(name));
}

TClientMessage CutClientMessage(std::string_view frame) {
  std::string_view lengthField;
  ExtractToken(frame, NUL, lengthField);
  return CutClientPayload(frame);
}

TClientMessage CutClientPayload(std::string_view payload) {
  TClientMessage message;
  std::string_view rest = payload;
  ExtractToken(rest, NUL, message.Sender);
  // Nearly every frame is a FORWARD: one compare of eight bytes finds it.
  if (rest.starts_with(ForwardField)) {
    message.Command = rest.substr(0, ForwardField.size() - 1);
    rest.remove_prefix(ForwardField.size());
  } else {
    ExtractToken(rest, NUL, message.Command);
    if (message.Command != "FORWARD") return message;
  }
  ExtractToken(rest, NUL, message.Recipient);
  message.Body = rest;
  return message;
}

TDelivery TConnectedClients::DeliveryOf(const TClientMessage& message) const {
  TDelivery delivery;
  if (message.Command != "FORWARD" || message.Body.empty()) return delivery;
  if (message.Recipient == "*") {
    delivery.Everybody = true;
  } else {
    delivery.Local = IndexOfName(message.Recipient);
  }
  // A named message nobody here bears the name of may be for a client elsewhere.
  if (delivery.Everybody || delivery.Local < 0) delivery.Route = TRoute::ToNetwork;
  return delivery;
}

void TConnectedClients::Deliver(const TClientMessage& message, const TDelivery& delivery) {
  if (delivery.Everybody) {
    SendToEveryConnection(FanOutFrame(Broadcast, {"FORWARD", message.Body}));
  } else if (delivery.Local >= 0) {
    if (platform::TConnection* socket = Items(delivery.Local).Socket()) {
      // Straight into the connection's queue: no frame is built first.
      const TFrameHead head = TFrameHead::Forward(message.Body.size());
      const std::array<std::string_view, 2> texts{head.Text(), message.Body};
      socket->SendTexts(texts);
    }
  }
}

void TConnectedClients::SendToEveryConnection(const TFanOutText& text) {
  EveryConnection.Send(text, [this](std::vector<TSnapshotTarget>& targets) {
    const std::size_t count = Listener->ActiveConnections();
    for (std::size_t i = 0; i < count; ++i) targets.push_back({&Listener->Connections(i)});
  });
}

TRoute TConnectedClients::DeliverFromNetwork(std::string_view clientFrame) {
  const TClientMessage message = CutClientMessage(clientFrame);
  const TDelivery delivery = DeliveryOf(message);
  Deliver(message, delivery);
  return delivery.Route;
}

bool TConnectedClients::HasServerLinks() const {
  return ConnectedServers->Count() != 0 || ConnectedToServers->Count() != 0;
}

TFanOutText TConnectedClients::WrapForServers(std::string_view clientFrame) {
  return FanOutFrame(Wrapped, {NodeIdentity, ServerMessages->SendTimestamps.Next(clientFrame),
                               "FORWARD", clientFrame});
}

void TConnectedClients::ForwardToServers(const TFanOutText& serverFrame) {
  SendLocal(LinkFanOut, serverFrame);
}

} // namespace relay
