// The benchmark's cases. Each prints its own figures and throws
// std::runtime_error when it cannot measure (a target that does not start
// or dies, a connection that breaks, a loop that reaches its time cap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The longest measurement allowed, so a phase stays within its time cap.
inline constexpr double MaxMeasureSeconds = 8;

struct TOptions {
  bool Quick = false;
  std::uint64_t WarmupNs = 0;  // load before counting starts
  std::uint64_t MeasureNs = 0; // counted throughput
  std::uint64_t LatencyNs = 0; // paced latency phase
  std::size_t IdleClients = 0;
  double LatencyRate = 0; // messages/s of the paced phase; 0: half the peak
  std::size_t Rounds = 3; // of each system on each workload of the comparison
  std::string Workload;   // when set, only the comparison's workloads whose label holds it
  static TOptions Make(bool quick);
};

void RunPairs(const TOptions& options);     // (a)
void RunBroadcast(const TOptions& options); // (b)
void RunIdle(const TOptions& options);      // (c)
void RunPeer(const TOptions& options);      // (d)
// Two nodes, A dialling B: senders on A, receivers on B.
void RunLinkPairs(const TOptions& options);     // (e)
void RunLinkBroadcast(const TOptions& options); // (f)
// One message in flight across the link, the same bytes every time.
void RunLinkRoundTrip(const TOptions& options); // (g)
// The stamp maker and the duplicate filter, in this process.
void RunRepeats(const TOptions& options); // (h)
// The same workloads on the relay server, on nats-server and on the forwarder.
void RunVersus(const TOptions& options); // (i)
// A 1 MiB frame broadcast to 200 clients: the node's memory, a pair's round trips.
void RunLargeBroadcast(const TOptions& options); // (j)

} // namespace bench
