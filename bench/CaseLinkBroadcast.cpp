// link-broadcast: two nodes, A dialling B; one sender on A sends to "*",
// 100 receivers on B. Deliveries a second at B's clients, beside a chain of
// two forwarders.
#include "bench/Cases.h"

#include "bench/ForwarderFigures.h"
#include "bench/LinkTargets.h"
#include "bench/Loads.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"

#include <cstddef>
#include <string>

namespace bench {
namespace {

constexpr std::size_t LinkReceivers = 100;

} // namespace

void RunLinkBroadcast(const TOptions& options) {
  PrintHeading("(f) one sender on node A broadcasting (\"*\") to " + std::to_string(LinkReceivers) +
               " clients on node B, 32-byte bodies, each frame distinct; deliveries counted at "
               "B's clients");
  const TTwoNodeCpus cpus;
  PrintNote("cpus: " + TTwoNodeCpus::Describe());
  TRun ours;
  {
    TLinkedServersTarget servers;
    ours = RunBroadcastOn(servers, options, {LinkReceivers, BroadcastWindow, BroadcastBatch},
                          TBodies::Numbered);
  }
  TRun forwarders;
  {
    TForwarderChainTarget chain(TForwardMode::ToAll, TForwardMode::ToReceivers);
    forwarders = RunBroadcastOn(chain, options, {LinkReceivers, BroadcastWindow, BroadcastBatch},
                                TBodies::Numbered);
  }
  PrintFigure(ThroughputFigure("(f) to " + std::to_string(LinkReceivers) + " clients on B", ours,
                               forwarders, "frames/s", true));
}

} // namespace bench
