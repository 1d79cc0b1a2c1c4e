// The figures of the cases that put a load through the relay server (or two
// linked nodes) and then the same load through the forwarder (or a chain of
// two): each line gives ours beside the forwarder's.
#pragma once

#include "bench/Loads.h"
#include "bench/Report.h"

#include <string>

namespace bench {

// Throughput beside the forwarder's, with what the CPUs did in both runs;
// frames never delivered are warned of.
TFigure ThroughputFigure(const std::string& label, const TRun& ours, const TRun& forwarders,
                         const std::string& unit, bool twoNodes = false);

struct TLatencyGoal {
  std::string Case; // what the case's lines start with: "(a)"
  std::string Text; // "< 1 ms at half peak"
  double P99Us = 0;
  bool TwoNodes = false;
};

// p50 and p99 at the paced rate, with the forwarder's under the same load;
// the p99 line also tells how late the bench itself wrote (its own floor).
void PrintLatency(const TLatencyGoal& goal, const TPairsRun& ours, const TPairsRun& forwarders);

} // namespace bench
