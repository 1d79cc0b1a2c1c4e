// Cases (a), (b), (d), (e) and (f): load through the relay server (or two
// linked nodes), then the same load through the forwarder (or a chain of two).
#include "bench/Cases.h"

#include "bench/LinkTargets.h"
#include "bench/Measure.h"
#include "bench/Report.h"
#include "bench/Targets.h"
#include "bench/Wire.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"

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
// The count bound of every phase, next to its time bound.
constexpr std::uint64_t MaxFramesPerPhase = 1'000'000'000;
// The paced phase writes a few frames at a time so the bench itself keeps
// up; at most this many writes a second.
constexpr double MaxPacedWritesPerSecond = 50'000;
constexpr std::uint64_t MaxPacedFramesPerWrite = 64;
// More than this in flight in the paced phase: the target cannot keep up.
constexpr std::uint64_t MaxPacedInFlight = 50'000;
constexpr std::uint64_t DrainNs = 5 * NsPerSecond;

// How long the paced phase may wait for events before the write due at
// dueNs. On its own CPU the bench spins: an idle vCPU can wake late by
// milliseconds, which would show as latency. Otherwise it sleeps until
// then, leaving the CPU to the target.
std::uint64_t PacedWait(std::uint64_t dueNs) {
  if (BenchOwnsCpu()) return 0;
  const std::uint64_t now = NowNs();
  return dueNs > now ? std::min(dueNs - now, NsPerMs) : 0;
}

struct TPaced {
  bool KeptUp = true;   // never more than MaxPacedInFlight in flight
  double Delivered = 0; // per second, over the phase
  std::uint64_t FramesPerWrite = 0;
  TCpuShares Cpu;
  THistogram Lateness; // how late the bench wrote, against the schedule
};

// Whether every frame a load sends differs from the others. The link cases
// (e) and (f) measure distinct messages, whose stamps carry no repeat count;
// (g) measures one body repeated. Elsewhere, one batch sent again and again
// costs the bench less.
enum class TBodies { Repeated, Numbered };

// (a) and (e): sender i sends to receiver i by name.
class TPairs {
public:
  TPairs(TClients& clients, TTarget& target, TBodies bodies) : Clients(clients), Bodies(bodies) {
    Receivers = OpenRole(clients, target, 'R', PairCount);
    Senders = OpenRole(clients, target, 'S', PairCount);
    for (std::size_t i = 0; i < PairCount; ++i) {
      Templates.emplace_back(
          testsupport::ClientFrame(ClientName('S', i), "FORWARD", ClientName('R', i), Body(0, 0)));
      Batches.push_back(Templates.back().Repeated(PairBatch));
    }
    Sent.assign(PairCount, 0);
    clients.ResetCounts();
  }

  bool TopUp() {
    if (TotalSent >= MaxFramesPerPhase) return false;
    for (std::size_t i = 0; i < PairCount; ++i) {
      if (Sent[i] + PairBatch - Clients.Frames(Receivers[i]) > PairWindow) continue;
      if (!Clients.Writable(Senders[i])) continue;
      if (Bodies == TBodies::Numbered) {
        Buffer.clear();
        Templates[i].Append(Buffer, PairBatch, 0, Sequence);
      }
      Clients.Send(Senders[i], Bodies == TBodies::Numbered ? Buffer : Batches[i]);
      Sent[i] += PairBatch;
      TotalSent += PairBatch;
    }
    return true;
  }

  // Only receivers get frames in this load.
  std::uint64_t Delivered() const { return Clients.TotalFrames(); }
  std::uint64_t Missing() const { return TotalSent - Delivered(); }
  bool AllDelivered() const { return Missing() == 0; }

  // Sends `rate` frames a second for ns, a few frames per write to one
  // sender after another. Each frame carries the time the last frame of
  // its write was due, so a bench that falls behind shows as latency too.
  TPaced Paced(TTarget& target, double rate, std::uint64_t ns) {
    const auto perWrite = std::clamp<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(rate / MaxPacedWritesPerSecond)), 1,
        MaxPacedFramesPerWrite);
    const TDeadline cap(PhaseCapNs, "paced phase");
    const TCpuMeter cpu(target);
    const std::uint64_t start = NowNs();
    const std::uint64_t delivered = Delivered();
    const double nsPerFrame = 1e9 / rate;
    std::uint64_t sent = 0;
    std::size_t next = 0;
    TPaced result;
    result.FramesPerWrite = perWrite;
    for (std::uint64_t now = start; now < start + ns && sent < MaxFramesPerPhase; now = NowNs()) {
      const auto due = static_cast<std::uint64_t>(static_cast<double>(now - start) / nsPerFrame);
      const bool behind = TotalSent - Delivered() > MaxPacedInFlight;
      result.KeptUp = result.KeptUp && !behind;
      for (; !behind && sent + perWrite <= due; next = (next + 1) % PairCount) {
        const auto stamp = start + static_cast<std::uint64_t>(
                                       static_cast<double>(sent + perWrite - 1) * nsPerFrame);
        const std::uint64_t writing = NowNs();
        result.Lateness.Add(writing > stamp ? writing - stamp : 0);
        Buffer.clear();
        Templates[next].Append(Buffer, perWrite, stamp, Sequence);
        Clients.Send(Senders[next], Buffer);
        sent += perWrite;
        TotalSent += perWrite;
      }
      Clients.Poll(PacedWait(
          start + static_cast<std::uint64_t>(static_cast<double>(sent + perWrite) * nsPerFrame)));
      cap.Check();
    }
    result.Cpu = cpu.Shares();
    result.Delivered = static_cast<double>(Delivered() - delivered) / Seconds(NowNs() - start);
    return result;
  }

private:
  TClients& Clients;
  TBodies Bodies;
  std::vector<std::size_t> Receivers;
  std::vector<std::size_t> Senders;
  std::vector<TFrameTemplate> Templates;
  std::vector<std::string> Batches;
  std::vector<std::uint64_t> Sent;
  std::uint64_t TotalSent = 0;
  std::string Buffer;
  std::uint64_t Sequence = 1;
};

struct TPairsRun {
  TThroughput Throughput;
  std::uint64_t Lost = 0;
  double LatencyRate = 0;
  THistogram Latency;
  TPaced Paced;
};

// latencyRate 0: half the throughput this very run measured.
TPairsRun RunPairsOn(TTarget& target, const TOptions& options, double latencyRate,
                     TBodies bodies = TBodies::Repeated) {
  TClients clients;
  TPairs pairs(clients, target, bodies);
  TPairsRun run;
  run.Throughput =
      MeasureThroughput(clients, target, options.WarmupNs, options.MeasureNs,
                        {[&] { return pairs.TopUp(); }, [&] { return pairs.Delivered(); }});
  const auto allDelivered = [&] { return pairs.AllDelivered(); };
  if (!Drain(clients, allDelivered, DrainNs)) run.Lost = pairs.Missing();
  run.LatencyRate = latencyRate > 0 ? latencyRate : run.Throughput.PerSecond / 2;
  if (run.LatencyRate <= 0)
    throw std::runtime_error("the " + target.Name() + " delivered nothing: no rate to pace at");
  clients.MeasureLatency(&run.Latency);
  run.Paced = pairs.Paced(target, run.LatencyRate, options.LatencyNs);
  if (!Drain(clients, allDelivered, DrainNs)) run.Lost = pairs.Missing();
  clients.MeasureLatency(nullptr);
  target.CheckAlive();
  return run;
}

void PrintLost(const std::string& who, std::uint64_t lost) {
  if (lost != 0)
    PrintNote("WARNING: " + std::to_string(lost) + " frames sent through the " + who +
              " were never delivered");
}

// (b) and (f): one sender to every connection.
class TBroadcast {
public:
  TBroadcast(TClients& clients, TTarget& target, std::size_t receivers, TBodies bodies)
      : Clients(clients), Bodies(bodies),
        Template(testsupport::ClientFrame(ClientName('S', 0), "FORWARD", "*", Body(0, 0))) {
    Receivers = OpenRole(clients, target, 'R', receivers);
    Sender = OpenRole(clients, target, 'S', 1).front();
    Batch = Template.Repeated(BroadcastBatch);
    clients.ResetCounts();
  }

  bool TopUp() {
    if (Sent >= MaxFramesPerPhase) return false;
    if (Sent + BroadcastBatch - Clients.FewestFramesOf(Receivers) > BroadcastWindow) return true;
    if (!Clients.Writable(Sender)) return true;
    if (Bodies == TBodies::Numbered) {
      Buffer.clear();
      Template.Append(Buffer, BroadcastBatch, 0, Sequence);
    }
    Clients.Send(Sender, Bodies == TBodies::Numbered ? Buffer : Batch);
    Sent += BroadcastBatch;
    return true;
  }

  // The sender's own copies are not counted.
  std::uint64_t Delivered() const { return Clients.TotalFrames() - Clients.Frames(Sender); }
  std::uint64_t Missing() const { return Sent * Receivers.size() - Delivered(); }
  // The sender gets its own copies too, from either target.
  bool AllDelivered() const {
    return Clients.FewestFramesOf(Receivers) >= Sent && Clients.Frames(Sender) >= Sent;
  }

private:
  TClients& Clients;
  TBodies Bodies;
  TFrameTemplate Template;
  std::vector<std::size_t> Receivers;
  std::size_t Sender = 0;
  std::string Batch;
  std::string Buffer;
  std::uint64_t Sent = 0;
  std::uint64_t Sequence = 1;
};

struct TRun {
  TThroughput Throughput;
  std::uint64_t Lost = 0;
};

template <class TLoadShape>
TRun RunClosedLoop(TTarget& target, const TOptions& options, TLoadShape& shape, TClients& clients) {
  TRun run;
  run.Throughput =
      MeasureThroughput(clients, target, options.WarmupNs, options.MeasureNs,
                        {[&] { return shape.TopUp(); }, [&] { return shape.Delivered(); }});
  const auto allDelivered = [&] { return shape.AllDelivered(); };
  if (!Drain(clients, allDelivered, DrainNs)) run.Lost = shape.Missing();
  target.CheckAlive();
  return run;
}

TRun RunBroadcastOn(TTarget& target, const TOptions& options, std::size_t receivers,
                    TBodies bodies = TBodies::Repeated) {
  TClients clients;
  TBroadcast shape(clients, target, receivers, bodies);
  return RunClosedLoop(target, options, shape, clients);
}

// (d): a logged-in peer server sends FORWARD frames for local clients.
class TPeerLoad {
public:
  TPeerLoad(TClients& clients, TTarget& target, bool broadcast)
      : Clients(clients), Broadcast(broadcast) {
    Receivers = OpenRole(clients, target, 'R', PeerReceivers);
    Peer = target.OpenPeer(clients);
    const std::size_t recipients = broadcast ? 1 : PeerReceivers;
    for (std::size_t i = 0; i < recipients; ++i) {
      const std::string recipient = broadcast ? "*" : ClientName('R', i);
      Templates.emplace_back(testsupport::ForwardFrame(
          PeerOrigin, PeerForwardTimestamp,
          testsupport::ClientFrame("x0000", "FORWARD", recipient, Body(0, 0))));
    }
    clients.ResetCounts();
  }

  bool TopUp() {
    if (Sent >= MaxFramesPerPhase) return false;
    const std::uint64_t done = Broadcast ? Clients.FewestFramesOf(Receivers) : Delivered();
    if (Sent + PeerBatch - done > PeerWindow || !Clients.Writable(Peer)) return true;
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
  std::uint64_t Sequence = 1;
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
    ours = RunPairsOn(server, options, options.LatencyRate);
  }
  TPairsRun forwarders;
  {
    TForwarderTarget forwarder(TForwardMode::Pairs);
    forwarders = RunPairsOn(forwarder, options, ours.LatencyRate);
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
      ours = RunBroadcastOn(server, options, receivers);
    }
    TRun forwarders;
    {
      TForwarderTarget forwarder(TForwardMode::ToAll);
      forwarders = RunBroadcastOn(forwarder, options, receivers);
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
    ours = RunPairsOn(servers, options, options.LatencyRate, TBodies::Numbered);
  }
  TPairsRun forwarders;
  {
    TForwarderChainTarget chain(TForwardMode::ToNextHop, TForwardMode::ByRecipient);
    forwarders = RunPairsOn(chain, options, ours.LatencyRate, TBodies::Numbered);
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
    ours = RunBroadcastOn(servers, options, LinkReceivers, TBodies::Numbered);
  }
  TRun forwarders;
  {
    TForwarderChainTarget chain(TForwardMode::ToAll, TForwardMode::ToReceivers);
    forwarders = RunBroadcastOn(chain, options, LinkReceivers, TBodies::Numbered);
  }
  PrintFigure(ThroughputFigure("(f) to " + std::to_string(LinkReceivers) + " clients on B", ours,
                               forwarders, "frames/s", true));
}

} // namespace bench
