#include "bench/Loads.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench {
namespace {

// The paced phase writes a few frames at a time so the bench itself keeps
// up; at most this many writes a second.
constexpr double MaxPacedWritesPerSecond = 50'000;
constexpr std::uint64_t MaxPacedFramesPerWrite = 64;
// More than this in flight in the paced phase: the target cannot keep up.
constexpr std::uint64_t MaxPacedInFlight = 50'000;

// How long the paced phase may wait for events before the write due at
// dueNs. On its own CPU the bench spins: an idle vCPU can wake late by
// milliseconds, which would show as latency. Otherwise it sleeps until
// then, leaving the CPU to the target.
std::uint64_t PacedWait(std::uint64_t dueNs) {
  if (BenchOwnsCpu()) return 0;
  const std::uint64_t now = NowNs();
  return dueNs > now ? std::min(dueNs - now, NsPerMs) : 0;
}

} // namespace

const char* BodiesName(TBodies bodies) {
  return bodies == TBodies::Repeated ? "identical" : "distinct";
}

TPairs::TPairs(TClients& clients, TTarget& target, TShape shape, TBodies bodies)
    : Clients(clients), Shape(shape), Bodies(bodies) {
  Receivers = OpenRole(clients, target, 'R', shape.Count);
  Senders = OpenRole(clients, target, 'S', shape.Count);
  for (std::size_t i = 0; i < shape.Count; ++i) {
    Templates.push_back(MessageTemplate(target, ClientName('S', i), ClientName('R', i)));
    Batches.push_back(Templates.back().Repeated(shape.Batch));
  }
  Sent.assign(shape.Count, 0);
  clients.ResetCounts();
}

// Every sender fills its window, a batch per write, for as long as its
// connection takes the writes whole: a load that sent one batch per wake-up
// would measure how often the bench wakes, not the target.
bool TPairs::TopUp() {
  for (std::size_t i = 0; i < Shape.Count; ++i) {
    while (Sent[i] + Shape.Batch - Clients.Frames(Receivers[i]) <= Shape.Window &&
           Clients.Writable(Senders[i])) {
      if (TotalSent >= MaxFramesPerPhase) return false;
      if (Bodies == TBodies::Numbered) {
        Buffer.clear();
        Templates[i].Append(Buffer, Shape.Batch, 0, Sequence);
      }
      Clients.Send(Senders[i], Bodies == TBodies::Numbered ? Buffer : Batches[i]);
      Sent[i] += Shape.Batch;
      TotalSent += Shape.Batch;
    }
  }
  return TotalSent < MaxFramesPerPhase;
}

TPaced TPairs::Paced(TTarget& target, double rate, std::uint64_t ns) {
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
    for (; !behind && sent + perWrite <= due; next = (next + 1) % Shape.Count) {
      const auto stamp =
          start + static_cast<std::uint64_t>(static_cast<double>(sent + perWrite - 1) * nsPerFrame);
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

TBroadcast::TBroadcast(TClients& clients, TTarget& target, TShape shape, TBodies bodies,
                       std::size_t bodySize)
    : Clients(clients), Shape(shape), Bodies(bodies),
      Template(
          target.Message(ClientName('S', 0), "*",
                         std::string(bodySize - std::min(bodySize, BodySize), 'x') + Body(0, 0)),
          target.MessageTail()) {
  Receivers = OpenRole(clients, target, 'R', shape.Count);
  Sender = OpenRole(clients, target, 'S', 1).front();
  Batch = Template.Repeated(shape.Batch);
  clients.ResetCounts();
}

bool TBroadcast::TopUp() {
  while (SentFrames + Shape.Batch - Slowest() <= Shape.Window && Clients.Writable(Sender)) {
    if (SentFrames >= MaxFramesPerPhase) return false;
    if (Bodies == TBodies::Numbered) {
      Buffer.clear();
      Template.Append(Buffer, Shape.Batch, 0, Sequence);
    }
    Clients.Send(Sender, Bodies == TBodies::Numbered ? Buffer : Batch);
    SentFrames += Shape.Batch;
  }
  return SentFrames < MaxFramesPerPhase;
}

TPairsRun RunPairsOn(TTarget& target, const TOptions& options, TShape shape, double latencyRate,
                     TBodies bodies, std::uint64_t drainNs) {
  TClients clients;
  TPairs pairs(clients, target, shape, bodies);
  TPairsRun run;
  run.Throughput =
      MeasureThroughput(clients, target, options.WarmupNs, options.MeasureNs,
                        {[&] { return pairs.TopUp(); }, [&] { return pairs.Delivered(); }});
  const auto allDelivered = [&] { return pairs.AllDelivered(); };
  if (!Drain(clients, allDelivered, drainNs)) run.Lost = pairs.Missing();
  run.LatencyRate = latencyRate > 0 ? latencyRate : run.Throughput.PerSecond / 2;
  if (run.LatencyRate <= 0)
    throw std::runtime_error("the " + target.Name() + " delivered nothing: no rate to pace at");
  clients.MeasureLatency(&run.Latency);
  run.Paced = pairs.Paced(target, run.LatencyRate, options.LatencyNs);
  if (!Drain(clients, allDelivered, drainNs)) run.Lost = pairs.Missing();
  clients.MeasureLatency(nullptr);
  target.CheckAlive();
  return run;
}

TRun RunBroadcastOn(TTarget& target, const TOptions& options, TShape shape, TBodies bodies,
                    std::uint64_t drainNs) {
  TClients clients;
  TBroadcast load(clients, target, shape, bodies);
  return RunClosedLoop(target, options, load, clients, drainNs);
}

} // namespace bench
