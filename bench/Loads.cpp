#include "bench/Loads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

namespace bench {
namespace {

// The paced phase writes a few frames at a time, at most this many writes a
// second, so that its writer keeps up at any rate: one write here costs
// about 10 us, and at 80,000 a second the writer fell behind by milliseconds.
constexpr double MaxPacedWritesPerSecond = 50'000;
// More than this in flight in the paced phase: the target cannot keep up.
constexpr std::uint64_t MaxPacedInFlight = 50'000;

} // namespace

const char* BodiesName(TBodies bodies) {
  return bodies == TBodies::Repeated ? "identical" : "distinct";
}

TPairs::TPairs(TClients& clients, TTarget& target, TShape shape, TBodies bodies)
    : Clients(clients), Shape(shape), Bodies(bodies), Received(shape.Count) {
  Receivers = OpenRole(clients, target, 'R', shape.Count);
  Senders = OpenRole(clients, target, 'S', shape.Count);
  for (std::size_t i = 0; i < shape.Count; ++i) {
    Templates.push_back(MessageTemplate(target, ClientName('S', i), ClientName('R', i)));
    Batches.push_back(Templates.back().Repeated(shape.Batch));
  }
  Sent.assign(shape.Count, 0);
  clients.ResetCounts();
}

void TPairs::WriteWhileReading(const std::function<void(std::stop_token, TUnsent&)>& write,
                               const std::function<void(const std::atomic<bool>&)>& read) {
  // The writer writes past the connections' queues, so nothing of ours may
  // wait in a sender's queue; and senders are sent nothing, so the reading
  // thread never writes to them meanwhile.
  Clients.WaitFor(
      [&] {
        return std::all_of(Senders.begin(), Senders.end(),
                           [&](std::size_t s) { return Clients.Writable(s); });
      },
      TDeadline(DrainNs, "senders' queues"));
  TUnsent unsent(Shape.Count);
  std::atomic<bool> written{false};
  std::exception_ptr error;
  {
    const std::jthread writer([&](std::stop_token stop) {
      try {
        write(stop, unsent);
      } catch (...) {
        error = std::current_exception();
      }
      written = true;
    });
    read(written);
  }
  if (error) std::rethrow_exception(error);
  for (std::size_t i = 0; i < Shape.Count; ++i)
    if (!unsent[i].empty()) Clients.Send(Senders[i], unsent[i]);
}

TThroughput TPairs::Throughput(TTarget& target, const TOptions& options) {
  const TLoad load{[&] {
                     PublishReceived();
                     return true;
                   },
                   [&] { return Delivered(); }};
  TThroughput result;
  WriteWhileReading([&](std::stop_token stop, TUnsent& unsent) { WriteClosedLoop(stop, unsent); },
                    [&](const std::atomic<bool>&) {
                      result = MeasureThroughput(Clients, target, options.WarmupNs,
                                                 options.MeasureNs, load);
                    });
  return result;
}

void TPairs::PublishReceived() {
  for (std::size_t i = 0; i < Shape.Count; ++i) {
    const std::uint64_t got = Clients.Frames(Receivers[i]);
    // Only a change costs the writer's CPU a cache line.
    if (Received[i].load(std::memory_order_relaxed) != got)
      Received[i].store(got, std::memory_order_relaxed);
  }
  WakeWriter();
}

void TPairs::WakeWriter() {
  Published.fetch_add(1, std::memory_order_release);
  Published.notify_one();
}

// Writes after each pass of the reads, as one thread did after its poll:
// the target gets the same bursts, only no longer held back by the reads.
void TPairs::WriteClosedLoop(std::stop_token stop, TUnsent& unsent) {
  PinThreadToSideCpu();
  const std::stop_callback wake(stop, [this] { WakeWriter(); });
  std::uint64_t pass = Published.load(std::memory_order_acquire);
  while (!stop.stop_requested() && TotalSent < MaxFramesPerPhase) {
    for (std::size_t i = 0; i < Shape.Count; ++i) FillWindow(i, unsent[i]);
    Published.wait(pass, std::memory_order_acquire);
    pass = Published.load(std::memory_order_acquire);
  }
}

// For as long as the socket takes the writes whole: a load that sent one
// batch per wake-up would measure how often the bench wakes, not the target.
void TPairs::FillWindow(std::size_t i, std::string& unsent) {
  if (!unsent.empty()) {
    unsent.erase(0, Clients.SendNow(Senders[i], unsent));
    if (!unsent.empty()) return;
  }
  while (Sent[i] + Shape.Batch - Received[i].load(std::memory_order_relaxed) <= Shape.Window &&
         TotalSent < MaxFramesPerPhase) {
    const std::string_view batch = NextBatch(i);
    const std::size_t taken = Clients.SendNow(Senders[i], batch);
    Sent[i] += Shape.Batch;
    TotalSent += Shape.Batch;
    if (taken < batch.size()) {
      unsent.assign(batch.substr(taken));
      return;
    }
  }
}

std::string_view TPairs::NextBatch(std::size_t i) {
  if (Bodies == TBodies::Repeated) return Batches[i];
  Buffer.clear();
  Templates[i].Append(Buffer, Shape.Batch, 0, Sequence);
  return Buffer;
}

// On one thread, a pass that read many receivers put off the writes due
// meanwhile, so the bench's own lateness showed as the target's latency.
TPaced TPairs::Paced(TTarget& target, double rate, std::uint64_t ns) {
  TPaced result;
  result.FramesPerWrite = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(rate / MaxPacedWritesPerSecond)), 1);
  const TDeadline cap(PhaseCapNs, "paced phase");
  const TCpuMeter cpu(target);
  const std::uint64_t start = NowNs();
  const std::uint64_t delivered = Delivered();
  std::atomic<std::uint64_t> seen{delivered};
  WriteWhileReading(
      [&](std::stop_token stop, TUnsent& unsent) {
        WritePaced(stop, result, rate, start, start + ns, seen, unsent);
      },
      [&](const std::atomic<bool>& written) {
        const std::uint64_t wait = BenchOwnsCpu() ? 0 : NsPerMs;
        while (!written) {
          Clients.Poll(wait);
          seen.store(Delivered(), std::memory_order_relaxed);
          cap.Check();
        }
      });
  result.Cpu = cpu.Shares();
  result.Delivered = static_cast<double>(Delivered() - delivered) / Seconds(NowNs() - start);
  return result;
}

void TPairs::WritePaced(std::stop_token stop, TPaced& result, double rate, std::uint64_t start,
                        std::uint64_t end, const std::atomic<std::uint64_t>& delivered,
                        TUnsent& unsent) {
  // Spins only on a CPU it does not share with the reads; an idle vCPU
  // here can wake milliseconds late.
  const bool spin = PinThreadToSideCpu();
  const std::uint64_t perWrite = result.FramesPerWrite;
  const double nsPerFrame = 1e9 / rate;
  const auto dueAt = [&](std::uint64_t frames) {
    return start + static_cast<std::uint64_t>(static_cast<double>(frames) * nsPerFrame);
  };
  std::uint64_t sent = 0;
  std::size_t next = 0;
  for (std::uint64_t now = start; now < end && sent < MaxFramesPerPhase && !stop.stop_requested();
       now = NowNs()) {
    const bool behind = TotalSent - delivered.load(std::memory_order_relaxed) > MaxPacedInFlight;
    result.KeptUp = result.KeptUp && !behind;
    for (; !behind && dueAt(sent + perWrite) <= now; next = (next + 1) % Shape.Count) {
      const std::uint64_t stamp = dueAt(sent + perWrite - 1);
      const std::uint64_t writing = NowNs();
      result.Lateness.Add(writing > stamp ? writing - stamp : 0);
      Buffer.clear();
      Templates[next].Append(Buffer, perWrite, stamp, Sequence);
      std::string& waiting = unsent[next];
      waiting.append(Buffer);
      waiting.erase(0, Clients.SendNow(Senders[next], waiting));
      sent += perWrite;
      TotalSent += perWrite;
    }
    if (!spin) {
      const std::uint64_t due = dueAt(sent + perWrite);
      const std::uint64_t at = NowNs();
      if (due > at)
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(due - at, NsPerMs)));
    }
  }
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
  run.Throughput = pairs.Throughput(target, options);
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
