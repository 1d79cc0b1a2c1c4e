// link-pairs: two nodes, A dialling B; 100 senders on A send to their
// receivers on B by name. Throughput, then latency paced at half of it,
// beside a chain of two forwarders.
#include "bench/Cases.h"

#include "bench/ForwarderFigures.h"
#include "bench/LinkTargets.h"
#include "bench/Loads.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"

#include <string>

namespace bench {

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

} // namespace bench
