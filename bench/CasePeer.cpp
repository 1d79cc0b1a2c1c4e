// peer: the bench dials the server port as a peer server, logs in, and
// sends FORWARD frames for 100 local clients, named round-robin and then
// to "*"; frames delivered a second beside the forwarder's.
#include "bench/Cases.h"

#include "bench/Clients.h"
#include "bench/ForwarderFigures.h"
#include "bench/Loads.h"
#include "bench/Report.h"
#include "bench/Targets.h"
#include "bench/Wire.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"

#include "platform/Platform.h"
#include "relaycore/Wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t PeerReceivers = 100;
// Frames in flight and frames a write, kept far below the server's cap of
// unsent bytes as in the other loads (Shapes.h).
constexpr std::uint64_t PeerWindow = 4096;
constexpr std::uint64_t PeerBatch = 1024;

// A peer's clock part for its FORWARD frames, as a node writes it: a
// millisecond after its login's (PeerLoginTimestamp), and afterMs later.
std::string PeerStamp(std::uint64_t afterMs) {
  const std::int64_t first = platform::ToUnixMilliseconds({2026, 12, 15, 9, 3, 7, 46});
  return relay::FormatTimestamp(
      platform::FromUnixMilliseconds(first + static_cast<std::int64_t>(afterMs)));
}

// A node puts one clock part on at most this many distinct frames; so does
// the bench's peer. The duplicate filter refuses frames at or below a stamp
// it had to forget early, as a full memory of one stamp would make it.
constexpr std::uint64_t PeerFramesPerStamp = 1u << 16;

// A logged-in peer server sends FORWARD frames for local clients.
class TPeerLoad {
public:
  TPeerLoad(TClients& clients, TTarget& target, bool broadcast)
      : Clients(clients), Broadcast(broadcast) {
    Receivers = OpenRole(clients, target, 'R', PeerReceivers);
    Peer = target.OpenPeer(clients);
    Stamp(PeerStamp(0));
    clients.ResetCounts();
  }

  bool TopUp() {
    if (Sent >= MaxFramesPerPhase) return false;
    const std::uint64_t done = Broadcast ? Clients.FewestFramesOf(Receivers) : Delivered();
    if (Sent + PeerBatch - done > PeerWindow || !Clients.Writable(Peer)) return true;
    if (Sent / PeerFramesPerStamp != Stamped) {
      Stamped = Sent / PeerFramesPerStamp;
      Stamp(PeerStamp(Stamped));
    }
    // Every frame differs (its sequence number), or the server would take
    // it for a copy that came round the network again.
    Buffer.clear();
    for (std::uint64_t k = 0; k < PeerBatch; ++k)
      Templates[(Sent + k) % Templates.size()].Append(Buffer, 1, 0, Sequence);
    Clients.Send(Peer, Buffer);
    Sent += PeerBatch;
    return true;
  }

  // Nothing comes back on the peer link.
  std::uint64_t Delivered() const { return Clients.TotalFrames() - Clients.Frames(Peer); }
  std::uint64_t Expected() const { return Broadcast ? Sent * Receivers.size() : Sent; }
  std::uint64_t Missing() const { return Expected() - Delivered(); }
  bool AllDelivered() const { return Delivered() >= Expected(); }

private:
  TClients& Clients;
  bool Broadcast;
  std::vector<std::size_t> Receivers;
  std::size_t Peer = 0;
  std::vector<TFrameTemplate> Templates;
  std::string Buffer;
  std::uint64_t Sent = 0;
  std::uint64_t Stamped = 0; // Sent / PeerFramesPerStamp when the templates were made
  std::uint64_t Sequence = 1;

  void Stamp(const std::string& stamp) {
    Templates.clear();
    const std::size_t recipients = Broadcast ? 1 : PeerReceivers;
    for (std::size_t i = 0; i < recipients; ++i) {
      const std::string recipient = Broadcast ? "*" : ClientName('R', i);
      Templates.emplace_back(testsupport::ForwardFrame(
          PeerOrigin, stamp, testsupport::ClientFrame("x0000", "FORWARD", recipient, Body(0, 0))));
    }
  }
};

TRun RunPeerOn(TTarget& target, const TOptions& options, bool broadcast) {
  TClients clients;
  TPeerLoad shape(clients, target, broadcast);
  return RunClosedLoop(target, options, shape, clients);
}

} // namespace

void RunPeer(const TOptions& options) {
  PrintHeading("(d) FORWARD frames from a logged-in peer server to " +
               std::to_string(PeerReceivers) + " local clients, 32-byte bodies");
  for (const bool broadcast : {false, true}) {
    TRun ours;
    {
      TServerTarget server;
      ours = RunPeerOn(server, options, broadcast);
    }
    TRun forwarders;
    {
      TForwarderTarget forwarder(broadcast ? TForwardMode::ToReceivers : TForwardMode::RoundRobin);
      forwarders = RunPeerOn(forwarder, options, broadcast);
    }
    PrintFigure(ThroughputFigure(broadcast ? "(d) broadcast" : "(d) named, round-robin", ours,
                                 forwarders, "frames/s"));
  }
}

} // namespace bench
