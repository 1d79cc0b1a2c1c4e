// pairs: 100 senders on one node, each sending to its own receiver by name;
// throughput, then latency paced at half of it, beside the forwarder's.
#include "bench/Cases.h"

#include "bench/ForwarderFigures.h"
#include "bench/Loads.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"

#include <string>

namespace bench {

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

} // namespace bench
