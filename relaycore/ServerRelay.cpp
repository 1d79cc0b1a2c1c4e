#include "relaycore/ServerRelay.h"

#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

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
  for (const TConnectedServer& server : *ConnectedServers) {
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
// only goes down and stays in its list.
bool StillThere(const TRelayTarget& target) {
  return target.Side != TLinkSide::Incoming || ConnectedServers->IndexOfSocket(*target.Socket) >= 0;
}

void SendToLinks(TLinkFanOut& fanOut, const TFanOutText& frame, TLinkSide from,
                 const platform::TConnection* skip) {
  fanOut.Send(
      frame, [&](std::vector<TRelayTarget>& targets) { CollectRelayTargets(from, skip, targets); },
      StillThere);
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

void SendLocal(TLinkFanOut& fanOut, const TFanOutText& frame) {
  SendToLinks(fanOut, frame, TLinkSide::Local, nullptr);
}

void Relay(TLinkFanOut& fanOut, std::string_view frame, TLinkSide from,
           const platform::TConnection& arrivedOn) {
  SendToLinks(fanOut, {frame, nullptr}, from, &arrivedOn);
}

// The frame lies in the arriving link's buffers, which sends to clients and
// to other links leave alone: it is still whole when it is relayed.
void Forward(TLinkFanOut& fanOut, const TServerFrame& frame, TLinkSide from,
             const platform::TConnection& arrivedOn) {
  if (ConnectedClients->DeliverFromNetwork(frame.Rest) == TRoute::ToNetwork)
    Relay(fanOut, frame.Frame, from, arrivedOn);
}

} // namespace relay
