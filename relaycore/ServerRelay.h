// What both kinds of server link share: cutting a server frame into its
// fields, and the one rule of where a frame goes on the network (to every
// logged-in link but the one it came on, in a fixed order of the hubs).
// Loop thread only.
#pragma once

#include "platform/Platform.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/CSnapshotSend.h"
#include "relaycore/Common.h"
#include "relaycore/Wire.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// A server frame cut into views of the frame itself: valid while the frame
// is. A field that is missing is empty, and so is everything after it.
struct TServerFrame {
  std::string_view Frame;   // the whole frame, as it is relayed
  std::string_view Payload; // what the duplicate filter judges
  std::string_view Origin;
  std::string_view Timestamp;
  std::string_view Command;
  std::string_view Rest; // after Command: the carried client frame, or LOGIN's password
};

// The one place a complete server frame is cut: from its payload, as the
// frame reader found it, or from the frame alone.
TServerFrame CutServerFrame(std::string_view frame, std::string_view payload);
inline TServerFrame CutServerFrame(std::string_view frame) {
  return CutServerFrame(frame, PayloadOf(frame));
}

// The frames of one read of a link, of either hub, cut, to
// handler(const TServerFrame&), which returns false once the link's buffer
// may be gone. The read is one unit of the duplicate filter's work, and each
// frame reaches the filter's prefetch while the one before it is handled.
template <class THandler>
TFrameReaderResult ReadServerFrames(std::string& buffer, std::string_view incoming,
                                    const TFrameLimits& limits, THandler&& handler) {
  const TServerMessageList::TRead read(*ServerMessages);
  TFrameCursor frames(buffer, incoming, limits);
  while (frames.Next()) {
    if (const std::string_view next = frames.PeekPayload(); !next.empty())
      ServerMessages->Prefetch(next);
    if (!handler(CutServerFrame(frames.Frame(), frames.Payload())))
      return TFrameReaderResult::Stopped;
  }
  return frames.Finish();
}

// Where a server frame comes from: made by this node, or read on a link of
// either hub.
enum class TLinkSide { Local, Incoming, Outgoing };

// The hubs a frame goes to, in order: a frame read on a link goes to the
// other links of its own hub first; one made here, to the incoming links
// first.
constexpr std::array<TLinkSide, 2> RelayOrder(TLinkSide from) {
  if (from == TLinkSide::Outgoing) return {TLinkSide::Outgoing, TLinkSide::Incoming};
  return {TLinkSide::Incoming, TLinkSide::Outgoing};
}

// A link a frame is about to go to; its side tells how to find whether it
// is still there after other sends.
struct TRelayTarget {
  platform::TConnection* Socket;
  TLinkSide Side;
};

// The logged-in, connected links of both hubs in relaying order, but
// skip (the link the frame came on; none for a frame made here).
void CollectRelayTargets(TLinkSide from, const platform::TConnection* skip,
                         std::vector<TRelayTarget>& targets);

// The fan-out of frames to the links, with its scratch. Each hub that sends
// frames to the links owns one.
using TLinkFanOut = TSnapshotSend<TRelayTarget>;

// A FORWARD frame this node made: to every logged-in link.
void SendLocal(TLinkFanOut& fanOut, const TFanOutText& frame);
// A frame read on arrivedOn, on a link of that side: byte for byte to every
// other logged-in link. The frame need only outlive the call.
void Relay(TLinkFanOut& fanOut, std::string_view frame, TLinkSide from,
           const platform::TConnection& arrivedOn);
// A FORWARD frame read on a link that the filter took as new: delivered to
// the local clients, and relayed when it is also for the network.
void Forward(TLinkFanOut& fanOut, const TServerFrame& frame, TLinkSide from,
             const platform::TConnection& arrivedOn);

} // namespace relay
