// broadcast: one sender on one node sends to "*", with 100 and then 1000
// receivers; deliveries a second beside the forwarder's.
#include "bench/Cases.h"

#include "bench/ForwarderFigures.h"
#include "bench/Loads.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"

#include <cstddef>
#include <string>

namespace bench {

void RunBroadcast(const TOptions& options) {
  PrintHeading("(b) one sender broadcasting (\"*\"), 32-byte bodies; deliveries counted at the "
               "receivers (the sender's own copy is not counted)");
  for (const std::size_t receivers : {std::size_t{100}, std::size_t{1000}}) {
    TRun ours;
    {
      TServerTarget server;
      ours = RunBroadcastOn(server, options, {receivers, BroadcastWindow, BroadcastBatch},
                            TBodies::Repeated);
    }
    TRun forwarders;
    {
      TForwarderTarget forwarder(TForwardMode::ToAll);
      forwarders = RunBroadcastOn(forwarder, options, {receivers, BroadcastWindow, BroadcastBatch},
                                  TBodies::Repeated);
    }
    TFigure figure = ThroughputFigure("(b) to " + std::to_string(receivers) + " clients", ours,
                                      forwarders, "frames/s");
    figure.Goal = ">= 5 M frames/s";
    figure.Met = ours.Throughput.PerSecond >= 5e6;
    PrintFigure(figure);
  }
}

} // namespace bench
