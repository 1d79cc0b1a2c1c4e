// The benchmark's cases. Each prints its own figures and throws
// std::runtime_error when it cannot measure (a target that does not start
// or dies, a connection that breaks, a loop that reaches its time cap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The cases, each in the file named after it (CasePairs.cpp, ...).
void RunPairs(const TOptions& options);     // pairs
void RunBroadcast(const TOptions& options); // broadcast
void RunIdle(const TOptions& options);      // idle
void RunPeer(const TOptions& options);      // peer
// Two nodes, A dialling B: senders on A, receivers on B.
void RunLinkPairs(const TOptions& options);     // link-pairs
void RunLinkBroadcast(const TOptions& options); // link-broadcast
// One message in flight across the link, the same bytes every time.
void RunLinkRoundTrip(const TOptions& options); // link-rtt
// The stamp maker and the duplicate filter, in this process.
void RunRepeats(const TOptions& options); // repeats
// The same workloads on the relay server, on nats-server and on the forwarder.
void RunVersus(const TOptions& options); // versus
// A 1 MiB frame broadcast to 200 clients: the node's memory, a pair's round trips.
void RunLargeBroadcast(const TOptions& options); // large-broadcast

struct TCase {
  const char* Name;  // what --case takes
  const char* Alias; // the letter the case's printed lines start with, taken too
  void (*Run)(const TOptions&);
};
const std::vector<TCase>& AllCases();

} // namespace bench
