// The shapes of load the cases put on a target: named pairs (sender i to
// receiver i) and one broadcaster, each keeping a bounded window of frames in
// flight and writing a batch of frames per write; and the runs built on them
// (closed-loop throughput, drain, and for pairs a paced latency phase).
#pragma once

#include "bench/Cases.h"
#include "bench/Clients.h"
#include "bench/Histogram.h"
#include "bench/Measure.h"
#include "bench/Targets.h"
#include "bench/Wire.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The count bound of every phase, next to its time bound.
inline constexpr std::uint64_t MaxFramesPerPhase = 1'000'000'000;
inline constexpr std::uint64_t DrainNs = 5 * NsPerSecond;

struct TShape {
  std::size_t Count = 0;    // pairs, or receivers of a broadcast
  std::uint64_t Window = 0; // in flight per pair, or ahead of the slowest receiver
  std::uint64_t Batch = 0;  // frames per write
};

// Whether every frame a load sends differs from the others (Numbered), or
// one batch is sent again and again (Repeated), which costs the bench less.
// Repeats that cross a link are the hard case for a node: each carries a
// repeat count in its stamp, and the peer's repeat memory must tell them
// apart.
enum class TBodies { Repeated, Numbered };
const char* BodiesName(TBodies bodies);

struct TPaced {
  bool KeptUp = true;   // never more than MaxPacedInFlight in flight
  double Delivered = 0; // per second, over the phase
  std::uint64_t FramesPerWrite = 0;
  TCpuShares Cpu;
  THistogram Lateness; // how late the bench wrote, against the schedule
};

class TPairs {
public:
  TPairs(TClients& clients, TTarget& target, TShape shape, TBodies bodies);
  // The closed loop for warm-up and measuring time: every sender keeps its
  // window full, a batch per write. The writes run on a thread of their own
  // while this one reads: at a hundred pairs one thread's own system calls,
  // not the target, bounded the rate.
  TThroughput Throughput(TTarget& target, const TOptions& options);
  // Only receivers get frames in this load.
  std::uint64_t Delivered() const { return Clients.TotalFrames(); }
  std::uint64_t Missing() const { return TotalSent - Delivered(); }
  bool AllDelivered() const { return Missing() == 0; }
  // Sends `rate` frames a second for ns, a few frames per write to one
  // sender after another. Each frame carries the time the last frame of
  // its write was due, so a bench that falls behind shows as latency too.
  TPaced Paced(TTarget& target, double rate, std::uint64_t ns);

private:
  using TUnsent = std::vector<std::string>;
  // Runs write on a thread of its own while read(written) runs on this one;
  // what a sender's socket did not take waits in unsent[sender] meanwhile,
  // and goes out through the queue afterwards.
  void WriteWhileReading(const std::function<void(std::stop_token, TUnsent&)>& write,
                         const std::function<void(const std::atomic<bool>& written)>& read);
  void WriteClosedLoop(std::stop_token stop, TUnsent& unsent);
  // Writes to sender i what its window allows.
  void FillWindow(std::size_t i, std::string& unsent);
  // The receivers' counts, where the writer judges the windows by them.
  void PublishReceived();
  void WakeWriter();
  std::string_view NextBatch(std::size_t i);
  void WritePaced(std::stop_token stop, TPaced& result, double rate, std::uint64_t start,
                  std::uint64_t end, const std::atomic<std::uint64_t>& delivered, TUnsent& unsent);

  TClients& Clients;
  TShape Shape;
  TBodies Bodies;
  std::vector<std::size_t> Receivers;
  std::vector<std::size_t> Senders;
  std::vector<TFrameTemplate> Templates;
  std::vector<std::string> Batches;
  // The writer's, while it runs.
  std::vector<std::uint64_t> Sent;
  std::uint64_t TotalSent = 0;
  std::string Buffer;
  std::uint64_t Sequence = 1;
  // Frames(receiver i), as the reading thread last saw it.
  std::vector<std::atomic<std::uint64_t>> Received;
  // Counts the reading thread's publications.
  std::atomic<std::uint64_t> Published{0};
};

// One sender to everybody ("*"); it gets its own copies back too.
class TBroadcast {
public:
  // bodySize: of every message; past 32 bytes, filler before the 32.
  TBroadcast(TClients& clients, TTarget& target, TShape shape, TBodies bodies,
             std::size_t bodySize = BodySize);
  bool TopUp();
  std::uint64_t Sent() const { return SentFrames; }
  // What the slowest receiver has had.
  std::uint64_t Slowest() const { return Clients.FewestFramesOf(Receivers); }
  // The sender's own copies are not counted.
  std::uint64_t Delivered() const { return Clients.TotalFrames() - Clients.Frames(Sender); }
  std::uint64_t Missing() const { return SentFrames * Receivers.size() - Delivered(); }
  bool AllDelivered() const {
    return Slowest() >= SentFrames && Clients.Frames(Sender) >= SentFrames;
  }

private:
  TClients& Clients;
  TShape Shape;
  TBodies Bodies;
  TFrameTemplate Template;
  std::vector<std::size_t> Receivers;
  std::size_t Sender = 0;
  std::string Batch;
  std::string Buffer;
  std::uint64_t SentFrames = 0;
  std::uint64_t Sequence = 1;
};

struct TRun {
  TThroughput Throughput;
  std::uint64_t Lost = 0; // frames sent and not delivered by the end of the drain
};

struct TPairsRun {
  TThroughput Throughput;
  std::uint64_t Lost = 0;
  double LatencyRate = 0;
  THistogram Latency;
  TPaced Paced;
};

// The closed loop of a shape that writes from the polling thread.
template <class TLoadShape>
TThroughput MeasureClosedLoop(TTarget& target, const TOptions& options, TLoadShape& shape,
                              TClients& clients) {
  return MeasureThroughput(clients, target, options.WarmupNs, options.MeasureNs,
                           {[&] { return shape.TopUp(); }, [&] { return shape.Delivered(); }});
}
inline TThroughput MeasureClosedLoop(TTarget& target, const TOptions& options, TPairs& pairs,
                                     TClients&) {
  return pairs.Throughput(target, options);
}

template <class TLoadShape>
TRun RunClosedLoop(TTarget& target, const TOptions& options, TLoadShape& shape, TClients& clients,
                   std::uint64_t drainNs = DrainNs) {
  TRun run;
  run.Throughput = MeasureClosedLoop(target, options, shape, clients);
  if (!Drain(
          clients, [&] { return shape.AllDelivered(); }, drainNs))
    run.Lost = shape.Missing();
  target.CheckAlive();
  return run;
}

// Throughput, then (latencyRate > 0, or 0: half the throughput just
// measured) the paced phase.
TPairsRun RunPairsOn(TTarget& target, const TOptions& options, TShape shape, double latencyRate,
                     TBodies bodies, std::uint64_t drainNs = DrainNs);
TRun RunBroadcastOn(TTarget& target, const TOptions& options, TShape shape, TBodies bodies,
                    std::uint64_t drainNs = DrainNs);

} // namespace bench
