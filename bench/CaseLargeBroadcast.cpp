// large-broadcast: one sender broadcasts 1 MiB frames to 200 clients,
// a couple in flight, while a pair of clients exchanges round trips beside
// them. Gives the node's peak memory and the pair's round trips.
#include "bench/Cases.h"

#include "bench/Loads.h"
#include "bench/Machine.h"
#include "bench/NatsTargets.h"
#include "bench/Report.h"
#include "bench/RoundTrip.h"
#include "bench/Targets.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace bench {
namespace {

// The frame is as large as a client may send: its payload (names, command
// and body) at most 1 MiB.
constexpr std::size_t LargeBody = (1u << 20) - 64;
constexpr std::size_t LargeReceivers = 200;
// Frames ahead of the slowest receiver, one per write.
constexpr TShape LargeShape{LargeReceivers, 2, 1};
// The receivers take whole frames of that size, with their headers.
constexpr std::size_t LargeFrameLimit = LargeBody + 4096;
constexpr double PeakGoalMiB = 32;
constexpr double CanaryGoalUs = 50'000;

struct TLargeRun {
  double BaseMiB = 0; // peak before the load
  double PeakMiB = 0;
  double DeliveriesPerSecond = 0; // of the broadcast's frames, over all receivers
  THistogram Canary;
  double PendingUs = 0; // the round trip still under way at the end
  TCpuShares Cpu;
};

// The canary pair on a thread and an epoll set of its own, as another
// user's client would be: on the bench's loop, each of its frames waited
// for the bench's turn over 200 receivers, reading up to 2 MiB from each.
class TCanary {
public:
  // Opens the pair: receiver 200, sender 1, beside the broadcast's own.
  explicit TCanary(TTarget& target) : Pair(Clients, target, LargeReceivers, 1) {}

  // Round trips until endNs, those begun from measureFrom on counted.
  void Start(std::uint64_t measureFrom, std::uint64_t endNs) {
    MeasureFrom = measureFrom;
    EndNs = endNs;
    Thread = std::jthread([this](const std::stop_token& stop) { Run(stop); });
  }

  // Waits for the end; rethrows what the thread threw.
  void Finish(TLargeRun& run) {
    Thread.join();
    if (Error) std::rethrow_exception(Error);
    run.Canary = Pair.Histogram();
    run.PendingUs = static_cast<double>(Pair.PendingNs()) / 1000.0;
  }

private:
  void Run(const std::stop_token& stop) {
    try {
      // Spins only on a CPU it does not share with the bench's loop.
      const std::uint64_t wait = PinThreadToSideCpu() ? 0 : NsPerMs;
      RunRoundTrips(Pair, Clients, MeasureFrom, EndNs, wait, [&] { return stop.stop_requested(); });
    } catch (...) {
      Error = std::current_exception();
    }
  }

  TClients Clients{LargeFrameLimit};
  TRoundTrip Pair;
  std::uint64_t MeasureFrom = 0;
  std::uint64_t EndNs = 0;
  std::exception_ptr Error;
  std::jthread Thread; // last: starts once the rest is in place, stops first
};

double MiB(std::optional<std::uint64_t> kib) {
  return static_cast<double>(kib.value_or(0)) / 1024.0;
}

TLargeRun RunLargeOn(TTarget& target, const TOptions& options) {
  TClients clients(LargeFrameLimit);
  TBroadcast load(clients, target, LargeShape, TBodies::Repeated, LargeBody);
  TCanary canary(target);
  TLargeRun run;
  run.BaseMiB = MiB(PeakResidentKiB(target.Pid()));
  const TDeadline cap(PhaseCapNs, target.Name() + " large broadcast");
  const std::uint64_t measureFrom = NowNs() + options.WarmupNs;
  const std::uint64_t endNs = measureFrom + options.MeasureNs;
  canary.Start(measureFrom, endNs);
  std::optional<TCpuMeter> cpu;
  std::uint64_t firstDelivered = 0;
  std::uint64_t firstAt = 0;
  for (std::uint64_t now = NowNs(); now < endNs; now = NowNs()) {
    if (!cpu && now >= measureFrom) {
      cpu.emplace(target);
      firstDelivered = load.Delivered();
      firstAt = now;
    }
    load.TopUp();
    clients.Poll(NsPerMs);
    cap.Check();
  }
  run.PeakMiB = MiB(PeakResidentKiB(target.Pid()));
  run.DeliveriesPerSecond =
      static_cast<double>(load.Delivered() - firstDelivered) / Seconds(NowNs() - firstAt);
  run.Cpu = cpu->Shares();
  canary.Finish(run);
  target.CheckAlive();
  return run;
}

void PrintLarge(const std::string& who, const TLargeRun& run, bool goals) {
  char peak[96];
  std::snprintf(peak, sizeof peak, "%.1f MiB (%.1f MiB before the load)", run.PeakMiB, run.BaseMiB);
  PrintFigure(
      {"(j) " + who + " peak RSS", peak, goals ? "< 32 MiB" : "",
       goals ? std::optional<bool>(run.PeakMiB < PeakGoalMiB) : std::nullopt, "",
       Rate(run.DeliveriesPerSecond, "deliveries/s") + " of 1 MiB; cpu: " + CpuNote(who, run.Cpu)});
  // A round trip still under way counts as at least as long as it has been.
  const double longest = std::max(run.Canary.MaxUs(), run.PendingUs);
  PrintFigure(
      {"(j) " + who + " canary round trip", "max " + Micros(longest), goals ? "< 50 ms" : "",
       goals ? std::optional<bool>(longest < CanaryGoalUs) : std::nullopt, "",
       std::to_string(run.Canary.Count()) + " round trips, p50 " +
           Micros(run.Canary.QuantileUs(0.5)) + ", p99 " + Micros(run.Canary.QuantileUs(0.99)) +
           (run.PendingUs > 0 ? ", one under way for " + Micros(run.PendingUs) : "")});
}

} // namespace

void RunLargeBroadcast(const TOptions& options) {
  PrintHeading("(j) one sender broadcasting 1 MiB frames (\"*\", 2 ahead of the slowest) to " +
               std::to_string(LargeReceivers) +
               " clients, and a pair's round trips meanwhile; VmHWM of the node");
  {
    TServerTarget server;
    PrintLarge("server", RunLargeOn(server, options), true);
  }
  if (NatsServerPath().empty()) {
    PrintNote("nats-server is not installed: no figure of it");
    return;
  }
  TNatsTarget nats;
  PrintLarge("nats-server", RunLargeOn(nats, options), false);
}

} // namespace bench
