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
#include <string>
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
  // Sends whatever the windows allow; false once the frame cap is hit.
  bool TopUp();
  // Only receivers get frames in this load.
  std::uint64_t Delivered() const { return Clients.TotalFrames(); }
  std::uint64_t Missing() const { return TotalSent - Delivered(); }
  bool AllDelivered() const { return Missing() == 0; }
  // Sends `rate` frames a second for ns, a few frames per write to one
  // sender after another. Each frame carries the time the last frame of
  // its write was due, so a bench that falls behind shows as latency too.
  TPaced Paced(TTarget& target, double rate, std::uint64_t ns);

private:
  // The paced phase's writes, on their own thread until end; what a
  // sender's socket did not take stays in unsent[sender].
  void WritePaced(TPaced& result, double rate, std::uint64_t start, std::uint64_t end,
                  const std::atomic<std::uint64_t>& delivered, std::vector<std::string>& unsent);

  TClients& Clients;
  TShape Shape;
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

template <class TLoadShape>
TRun RunClosedLoop(TTarget& target, const TOptions& options, TLoadShape& shape, TClients& clients,
                   std::uint64_t drainNs = DrainNs) {
  TRun run;
  run.Throughput =
      MeasureThroughput(clients, target, options.WarmupNs, options.MeasureNs,
                        {[&] { return shape.TopUp(); }, [&] { return shape.Delivered(); }});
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
