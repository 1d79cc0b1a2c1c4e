// Cases (a), (b), (d), (e) and (f): load through the relay server (or two
// linked nodes), then the same load through the forwarder (or a chain of two).
#include "bench/Cases.h"

#include "bench/LinkTargets.h"
#include "bench/Loads.h"
#include "bench/Measure.h"
#include "bench/Report.h"
#include "bench/Targets.h"
#include "bench/Wire.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"

#include "platform/Platform.h"
#include "relaycore/Wire.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

TOptions TOptions::Make(bool quick) {
  TOptions options;
  options.Quick = quick;
  options.WarmupNs = quick ? 50 * NsPerMs : 500 * NsPerMs;
  options.MeasureNs = quick ? 200 * NsPerMs : 2 * NsPerSecond;
  options.LatencyNs = quick ? 200 * NsPerMs : 2 * NsPerSecond;
  options.IdleClients = quick ? 1000 : 10'000;
  options.Rounds = quick ? 1 : 3;
  return options;
}

namespace {

constexpr std::size_t PairCount = 100;
constexpr std::size_t PeerReceivers = 100;
constexpr std::size_t LinkReceivers = 100;
// Frames one load may have sent and not yet seen delivered, and how many
// go out in one write. Enough for the server to read many per read call,
// little enough to stay far below its 16 MiB cap of unsent bytes. That cap
// holds for a link too, which carries all pairs at once: in (e), 100 x 512
// frames are about 5 MB there; at 4 times the window, A drops its link.
constexpr std::uint64_t PairWindow = 512;
constexpr std::uint64_t PairBatch = 128;
constexpr std::uint64_t BroadcastWindow = 2048;
constexpr std::uint64_t BroadcastBatch = 512;
constexpr std::uint64_t PeerWindow = 4096;
constexpr std::uint64_t PeerBatch = 1024;
constexpr TShape Pairs{PairCount, PairWindow, PairBatch};
void PrintLost(const std::string& who, std::uint64_t lost) {
  if (lost != 0)
    PrintNote("WARNING: " + std::to_string(lost) + " frames sent through the " + who +
              " were never delivered");
}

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

// (d): a logged-in peer server sends FORWARD frames for local clients.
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

// What the CPUs did in the server run and in the forwarder run.
std::string CpuNotes(const TCpuShares& ours, const TCpuShares& forwarders, bool twoNodes) {
  if (!twoNodes) return "cpu: " + CpuNote("server", ours) + "; " + CpuNote("forwarder", forwarders);
  return "cpu: " + CpuNote("A", "B", ours) + "; " + CpuNote("fwd 1", "fwd 2", forwarders);
}

TFigure ThroughputFigure(const std::string& label, const TRun& ours, const TRun& forwarders,
                         const std::string& unit, bool twoNodes = false) {
  TFigure figure;
  figure.Label = label;
  figure.Value = Rate(ours.Throughput.PerSecond, unit);
  figure.Versus = Versus(ours.Throughput.PerSecond, forwarders.Throughput.PerSecond, unit);
  figure.Note = CpuNotes(ours.Throughput.Cpu, forwarders.Throughput.Cpu, twoNodes);
  PrintLost(twoNodes ? "linked servers" : "server", ours.Lost);
  PrintLost(twoNodes ? "forwarder chain" : "forwarder", forwarders.Lost);
  return figure;
}

std::string PacedNote(const TPairsRun& run) {
  std::string note = std::to_string(run.Paced.FramesPerWrite) + " frames/write";
  if (!run.Paced.KeptUp)
    note += ", FELL BEHIND: delivered only " + Rate(run.Paced.Delivered, "msg/s");
  return note;
}

struct TLatencyGoal {
  std::string Case; // "(a)"
  std::string Text; // "< 1 ms at half peak"
  double P99Us = 0;
  bool TwoNodes = false;
};

// p50 and p99 at the paced rate, with the forwarder's under the same load;
// the p99 line also tells how late the bench itself wrote (its own floor).
void PrintLatency(const TLatencyGoal& goal, const TPairsRun& ours, const TPairsRun& forwarders) {
  const std::string at = " @ " + Rate(ours.LatencyRate, "msg/s");
  PrintFigure({goal.Case + " latency p50" + at, Micros(ours.Latency.QuantileUs(0.50)), "",
               std::nullopt, "forwarder " + Micros(forwarders.Latency.QuantileUs(0.50)),
               PacedNote(ours) + "; forwarder run: " + PacedNote(forwarders)});
  const double p99 = ours.Latency.QuantileUs(0.99);
  PrintFigure({goal.Case + " latency p99" + at, Micros(p99), goal.Text,
               ours.Paced.KeptUp && p99 < goal.P99Us,
               "forwarder " + Micros(forwarders.Latency.QuantileUs(0.99)),
               "max " + Micros(ours.Latency.MaxUs()) + "; bench write lateness p99 " +
                   Micros(ours.Paced.Lateness.QuantileUs(0.99)) + " (forwarder run " +
                   Micros(forwarders.Paced.Lateness.QuantileUs(0.99)) + "); " +
                   CpuNotes(ours.Paced.Cpu, forwarders.Paced.Cpu, goal.TwoNodes)});
}

} // namespace

void RunPairs(const TOptions& options) {
  PrintHeading("(a) " + std::to_string(PairCount) +
               " sender/receiver pairs, named messages, 32-byte bodies");
  TPairsRun ours;
  {
    TServerTarget server;
    ours = RunPairsOn(server, options, Pairs, options.LatencyRate, TBodies::Repeated);
  }
  TPairsRun forwarders;
  {
    TForwarderTarget forwarder(TForwardMode::Pairs);
    forwarders = RunPairsOn(forwarder, options, Pairs, ours.LatencyRate, TBodies::Repeated);
  }
  TFigure throughput = ThroughputFigure("(a) throughput", {ours.Throughput, ours.Lost},
                                        {forwarders.Throughput, forwarders.Lost}, "msg/s");
  throughput.Goal = ">= 2 M msg/s";
  throughput.Met = ours.Throughput.PerSecond >= 2e6;
  PrintFigure(throughput);

  PrintLatency({"(a)", "< 1 ms at half peak", 1000, false}, ours, forwarders);
}

void RunBroadcast(const TOptions& options) {
  PrintHeading("(b) one sender broadcasting (\"*\"), 32-byte bodies; deliveries counted at the "
               "receivers (the sender's own copy is not counted)");
  for (const std::size_t receivers : {std::size_t{100}, std::size_t{1000}}) {
    TRun ours;
    {
      TServerTarget server;
      ours = RunBroadcastOn(server, options, {receivers, BroadcastWindow, BroadcastBatch},
                            TBodies::Repeated);
    }
    TRun forwarders;
    {
      TForwarderTarget forwarder(TForwardMode::ToAll);
      forwarders = RunBroadcastOn(forwarder, options, {receivers, BroadcastWindow, BroadcastBatch},
                                  TBodies::Repeated);
    }
    TFigure figure = ThroughputFigure("(b) to " + std::to_string(receivers) + " clients", ours,
                                      forwarders, "frames/s");
    figure.Goal = ">= 5 M frames/s";
    figure.Met = ours.Throughput.PerSecond >= 5e6;
    PrintFigure(figure);
  }
}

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

void RunLinkPairs(const TOptions& options) {
  PrintHeading("(e) " + std::to_string(PairCount) +
               " sender/receiver pairs across a link: senders on node A, receivers on node B "
               "(A dials B), named messages, 32-byte bodies, each frame distinct");
  const TTwoNodeCpus cpus;
  PrintNote("cpus: " + TTwoNodeCpus::Describe());
  if (!BenchOwnsCpu())
    PrintNote("the bench has no CPU of its own here, so it sleeps between paced writes (and may "
              "wake late: see its write lateness)");
  TPairsRun ours;
  {
    TLinkedServersTarget servers;
    ours = RunPairsOn(servers, options, Pairs, options.LatencyRate, TBodies::Numbered);
  }
  TPairsRun forwarders;
  {
    TForwarderChainTarget chain(TForwardMode::ToNextHop, TForwardMode::ByRecipient);
    forwarders = RunPairsOn(chain, options, Pairs, ours.LatencyRate, TBodies::Numbered);
  }
  TFigure throughput =
      ThroughputFigure("(e) throughput across the link", {ours.Throughput, ours.Lost},
                       {forwarders.Throughput, forwarders.Lost}, "msg/s", true);
  throughput.Goal = ">= 1 M msg/s";
  throughput.Met = ours.Throughput.PerSecond >= 1e6;
  PrintFigure(throughput);

  PrintLatency({"(e)", "< 2 ms at half peak", 2000, true}, ours, forwarders);
}

void RunLinkBroadcast(const TOptions& options) {
  PrintHeading("(f) one sender on node A broadcasting (\"*\") to " + std::to_string(LinkReceivers) +
               " clients on node B, 32-byte bodies, each frame distinct; deliveries counted at "
               "B's clients");
  const TTwoNodeCpus cpus;
  PrintNote("cpus: " + TTwoNodeCpus::Describe());
  TRun ours;
  {
    TLinkedServersTarget servers;
    ours = RunBroadcastOn(servers, options, {LinkReceivers, BroadcastWindow, BroadcastBatch},
                          TBodies::Numbered);
  }
  TRun forwarders;
  {
    TForwarderChainTarget chain(TForwardMode::ToAll, TForwardMode::ToReceivers);
    forwarders = RunBroadcastOn(chain, options, {LinkReceivers, BroadcastWindow, BroadcastBatch},
                                TBodies::Numbered);
  }
  PrintFigure(ThroughputFigure("(f) to " + std::to_string(LinkReceivers) + " clients on B", ours,
                               forwarders, "frames/s", true));
}

} // namespace bench
