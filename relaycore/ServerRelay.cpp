#include "relaycore/ServerRelay.h"

#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <memory>
#include <utility>

namespace relay {

TServerFrame CutServerFrame(std::string_view frame, std::string_view payload) {
  TServerFrame cut;
  cut.Frame = frame;
  cut.Payload = payload;
  std::string_view rest = cut.Payload;
  ExtractToken(rest, NUL, cut.Origin);
  ExtractToken(rest, NUL, cut.Timestamp);
  ExtractToken(rest, NUL, cut.Command);
  cut.Rest = rest;
  return cut;
}

namespace {

void CollectIncoming(const platform::TConnection* skip, std::vector<TRelayTarget>& targets) {
  for (int i = 0; i < ConnectedServers->Count(); ++i) {
    TConnectedServer& server = ConnectedServers->Items(i);
    if (server.LoggedIn && server.Socket() != skip && server.Socket()->Connected())
      targets.push_back({server.Socket(), TLinkSide::Incoming});
  }
}

void CollectOutgoing(const platform::TConnection* skip, std::vector<TRelayTarget>& targets) {
  for (int i = 0; i < ConnectedToServers->Count(); ++i) {
    TConnectedToServer& link = ConnectedToServers->Items(i);
    platform::TConnection* socket = link.Socket.get();
    if (link.LoggedIn && socket != skip && socket->Connected())
      targets.push_back({socket, TLinkSide::Outgoing});
  }
}

// A failing send removes an incoming link's record at once; an outgoing link
// only goes Down and stays in its list.
bool StillThere(const TRelayTarget& target) {
  if (target.Side == TLinkSide::Incoming && ConnectedServers->IndexOfSocket(*target.Socket) < 0)
    return false;
  return target.Socket->Connected();
}

// Sends to the links as they were before the first send, skipping those that
// a send has ended meanwhile. The list is taken out of its owner for the walk,
// so a relay that a send might start would find it empty, never changed under
// this one.
template <class TSend>
void SendToTargets(TLinkSide from, const platform::TConnection* skip, TSend&& send) {
  std::vector<TRelayTarget> targets = std::move(ConnectedServers->RelayTargets);
  targets.clear();
  CollectRelayTargets(from, skip, targets);
  if (!targets.empty()) send(std::as_const(targets));
  ConnectedServers->RelayTargets = std::move(targets);
}

} // namespace

void CollectRelayTargets(TLinkSide from, const platform::TConnection* skip,
                         std::vector<TRelayTarget>& targets) {
  for (const TLinkSide side : RelayOrder(from)) {
    if (side == TLinkSide::Incoming) {
      CollectIncoming(skip, targets);
    } else {
      CollectOutgoing(skip, targets);
    }
  }
}

void SendLocal(const platform::TSharedText& frame) {
  SendToTargets(TLinkSide::Local, nullptr, [&](const std::vector<TRelayTarget>& targets) {
    for (const TRelayTarget& target : targets) {
      if (StillThere(target)) target.Socket->SendShared(frame);
    }
  });
}

void Relay(std::string_view frame, TLinkSide from, const platform::TConnection& arrivedOn) {
  SendToTargets(from, &arrivedOn, [&](const std::vector<TRelayTarget>& targets) {
    // One link takes the bytes as they are; more share one copy.
    if (targets.size() == 1) {
      if (StillThere(targets.front())) targets.front().Socket->SendText(frame);
      return;
    }
    const platform::TSharedText shared = std::make_shared<const std::string>(frame);
    for (const TRelayTarget& target : targets) {
      if (StillThere(target)) target.Socket->SendShared(shared);
    }
  });
}

// The frame lies in the arriving link's buffers, which sends to clients and
// to other links leave alone: it is still whole when it is relayed.
void Forward(const TServerFrame& frame, TLinkSide from, const platform::TConnection& arrivedOn) {
  if (ConnectedClients->DeliverFromNetwork(frame.Rest) == TRoute::ToNetwork)
    Relay(frame.Frame, from, arrivedOn);
}

} // namespace relay
