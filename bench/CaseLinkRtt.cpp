// link-rtt: two nodes, A dialling B; a client on A sends the very same frame
// to a client on B, the next only once the one before has arrived, for the
// round trip of one message in flight, beside a chain of two forwarders.
#include "bench/Cases.h"

#include "bench/Clients.h"
#include "bench/Clock.h"
#include "bench/Histogram.h"
#include "bench/LinkTargets.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"
#include "tests/support/Frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bench {
namespace {

constexpr std::uint64_t WarmupRoundTrips = 200;
constexpr std::uint64_t MaxRoundTrips = 20'000;

struct TRoundTrips {
  THistogram Latency;
  double MeanUs = 0;
};

// Sender 0 on the first hop sends the same frame to receiver 0 on the
// second, each time once the one before has arrived.
TRoundTrips RoundTripsOn(TTarget& target, const TOptions& options) {
  TClients clients;
  const std::size_t receiver = OpenRole(clients, target, 'R', 1).front();
  const std::size_t sender = OpenRole(clients, target, 'S', 1).front();
  const std::string frame =
      testsupport::ClientFrame(ClientName('S', 0), "FORWARD", ClientName('R', 0), SameBody);
  clients.ResetCounts();
  const TDeadline cap(PhaseCapNs, "round trips across the link");
  TRoundTrips result;
  std::uint64_t totalNs = 0;
  const std::uint64_t end = NowNs() + options.MeasureNs;
  for (std::uint64_t n = 0; n < WarmupRoundTrips + MaxRoundTrips && NowNs() < end; ++n) {
    const std::uint64_t start = NowNs();
    clients.Send(sender, frame);
    clients.WaitFor([&] { return clients.Frames(receiver) > n; }, cap);
    const std::uint64_t took = NowNs() - start;
    if (n < WarmupRoundTrips) continue;
    result.Latency.Add(took);
    totalNs += took;
  }
  if (result.Latency.Count() != 0)
    result.MeanUs =
        static_cast<double>(totalNs) / 1000.0 / static_cast<double>(result.Latency.Count());
  target.CheckAlive();
  return result;
}

std::string Summary(const TRoundTrips& r) {
  return "p50 " + Micros(r.Latency.QuantileUs(0.5)) + ", p99 " +
         Micros(r.Latency.QuantileUs(0.99)) + ", mean " + Micros(r.MeanUs) + " over " +
         std::to_string(r.Latency.Count());
}

} // namespace

void RunLinkRoundTrip(const TOptions& options) {
  PrintHeading("(g) round trip across a link, one message in flight, the same 32-byte body "
               "every time: a client on node A to a client on node B, back to the bench");
  const TTwoNodeCpus cpus;
  PrintNote("cpus: " + TTwoNodeCpus::Describe());
  TRoundTrips ours;
  {
    TLinkedServersTarget servers;
    ours = RoundTripsOn(servers, options);
  }
  TRoundTrips chain;
  {
    TForwarderChainTarget forwarders(TForwardMode::ToNextHop, TForwardMode::ByRecipient);
    chain = RoundTripsOn(forwarders, options);
  }
  PrintFigure({"(g) round trip, one body repeated", Micros(ours.Latency.QuantileUs(0.5)), "",
               std::nullopt, "forwarder chain " + Micros(chain.Latency.QuantileUs(0.5)),
               "ours: " + Summary(ours) + "; chain: " + Summary(chain)});
}

} // namespace bench
