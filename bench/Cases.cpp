// The options the cases share, and the list of the cases by the names
// --case takes.
#include "bench/Cases.h"

#include "bench/Clock.h"

namespace bench {

TOptions TOptions::Make(bool quick) {
  TOptions options;
  options.Quick = quick;
  options.WarmupNs = quick ? 50 * NsPerMs : 500 * NsPerMs;
  options.MeasureNs = quick ? 200 * NsPerMs : 2 * NsPerSecond;
  options.LatencyNs = quick ? 200 * NsPerMs : 2 * NsPerSecond;
  options.IdleClients = quick ? 1000 : 10'000;
  options.Rounds = quick ? 1 : 3;
  return options;
}

// In the order a full run takes them.
const std::vector<TCase>& AllCases() {
  static const std::vector<TCase> cases = {
      {"pairs", "a", RunPairs},
      {"broadcast", "b", RunBroadcast},
      {"idle", "c", RunIdle},
      {"peer", "d", RunPeer},
      {"link-pairs", "e", RunLinkPairs},
      {"link-broadcast", "f", RunLinkBroadcast},
      {"link-rtt", "g", RunLinkRoundTrip},
      {"repeats", "h", RunRepeats},
      {"versus", "i", RunVersus},
      {"large-broadcast", "j", RunLargeBroadcast},
  };
  return cases;
}

} // namespace bench
