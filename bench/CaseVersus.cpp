// versus: the workloads of the comparison with nats-server, each put on
// the relay server, on nats-server and on the forwarder, round after round
// under the same load and the same CPU binding, with identical and with
// distinct bodies; then round trips, one at a time.
#include "bench/Cases.h"

#include "bench/LinkTargets.h"
#include "bench/Loads.h"
#include "bench/NatsTargets.h"
#include "bench/Report.h"
#include "bench/RoundTrip.h"
#include "bench/Series.h"
#include "bench/Targets.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

enum class TSystem { Ours, Nats, Forwarder };

const char* SystemName(TSystem system) {
  switch (system) {
  case TSystem::Ours:
    return "Zorvik";
  case TSystem::Nats:
    return "nats-server";
  case TSystem::Forwarder:
    break;
  }
  return "forwarder";
}

struct TWorkload {
  std::string Label;
  bool Broadcast = false;
  bool Link = false;
  TShape Shape;
};

// The load of the comparison: a window in flight ahead of the slowest
// receiver and a batch of messages per write, 32-byte bodies.
std::vector<TWorkload> Workloads() {
  std::vector<TWorkload> workloads;
  for (const bool link : {false, true}) {
    const std::string where = link ? ", across a link" : ", one node";
    workloads.push_back({"named, 1 pair" + where, false, link, {1, 20'000, 500}});
    workloads.push_back({"named, 100 pairs" + where, false, link, {100, 500, 50}});
    workloads.push_back({"broadcast to 100" + where, true, link, {100, 10'000, 500}});
    workloads.push_back({"broadcast to 1000" + where, true, link, {1000, 1'000, 100}});
  }
  return workloads;
}

// Identical bodies first: the distinct ones are judged against them.
constexpr std::array<TBodies, 2> BodyKinds = {TBodies::Repeated, TBodies::Numbered};

constexpr double ThroughputGoal = 1.5;
// A ratio counts only if even the slowest round of ours beats the fastest of
// nats-server by this much.
constexpr double CountingMargin = 1.2;
constexpr double BodiesTolerance = 0.10;
// Latency goals of the paced phase, one node and across a link.
constexpr double PacedP99GoalUs = 1000;
constexpr double LinkPacedP99GoalUs = 2000;

std::unique_ptr<TTarget> MakeTarget(TSystem system, bool link, bool broadcast) {
  switch (system) {
  case TSystem::Ours:
    if (link) return std::make_unique<TLinkedServersTarget>();
    return std::make_unique<TServerTarget>();
  case TSystem::Nats:
    if (link) return std::make_unique<TNatsClusterTarget>();
    return std::make_unique<TNatsTarget>();
  case TSystem::Forwarder:
    break;
  }
  if (link) {
    return broadcast ? std::make_unique<TForwarderChainTarget>(TForwardMode::ToAll,
                                                               TForwardMode::ToReceivers)
                     : std::make_unique<TForwarderChainTarget>(TForwardMode::ToNextHop,
                                                               TForwardMode::ByRecipient);
  }
  return std::make_unique<TForwarderTarget>(broadcast ? TForwardMode::ToAll : TForwardMode::Pairs);
}

// What one system did over the rounds of one workload.
struct TSystemRounds {
  TSystem System = TSystem::Ours;
  TSeries Throughput;
  TSeries PacedP50; // 100 pairs with distinct bodies only
  TSeries PacedP99;
  std::vector<double> PacedRates;
  bool PacedFellBehind = false;
  std::uint64_t Lost = 0;
};

class TVersus {
public:
  explicit TVersus(const TOptions& options) : Options(options) {
    Systems.push_back(TSystem::Ours);
    if (!NatsServerPath().empty()) Systems.push_back(TSystem::Nats);
    Systems.push_back(TSystem::Forwarder);
  }

  bool HasNats() const { return Systems.size() == 3; }
  void RunThroughput(const TWorkload& workload);
  void RunRoundTrips(bool link);
  void PrintSummary() const;
  std::size_t Failures() const { return FailedRuns; }

private:
  struct TSummaryRow {
    std::string Workload;
    std::string Bodies;
    std::string Ours, Nats, Forwarder, Ratio, Counts;
  };

  // Indexed as BodyKinds.
  std::array<std::vector<TSystemRounds>, 2> RunRounds(const TWorkload& workload);
  void RunRound(const TWorkload& workload, TBodies bodies, std::size_t round,
                std::vector<TSystemRounds>& all);
  double RunOne(TSystemRounds& rounds, const TWorkload& workload, TBodies bodies,
                std::optional<double> pace);
  void PrintRounds(const TWorkload& workload, TBodies bodies,
                   const std::vector<TSystemRounds>& all);
  void PrintPaced(const TWorkload& workload, const std::vector<TSystemRounds>& all);
  void Fail(const std::string& what, const std::exception& error);

  const TOptions& Options;
  std::vector<TSystem> Systems;
  std::vector<TSummaryRow> Summary;
  std::size_t FailedRuns = 0;
};

void TVersus::Fail(const std::string& what, const std::exception& error) {
  PrintNote("FAILED: " + what + ": " + error.what());
  ++FailedRuns;
}

// With a pace, a paced phase follows the throughput: at that rate, or at
// 0, at half the throughput just measured. Returns the rate paced at (0:
// none, also when nothing was delivered to take half of).
double TVersus::RunOne(TSystemRounds& rounds, const TWorkload& workload, TBodies bodies,
                       std::optional<double> pace) {
  const std::unique_ptr<TTarget> target =
      MakeTarget(rounds.System, workload.Link, workload.Broadcast);
  if (workload.Broadcast) {
    const TRun run = RunBroadcastOn(*target, Options, workload.Shape, bodies);
    rounds.Throughput.Add(run.Throughput.PerSecond, run.Throughput.Cpu);
    rounds.Lost += run.Lost;
    return 0;
  }
  TClients clients;
  TPairs load(clients, *target, workload.Shape, bodies);
  const TRun run = RunClosedLoop(*target, Options, load, clients);
  rounds.Throughput.Add(run.Throughput.PerSecond, run.Throughput.Cpu);
  if (!pace) {
    rounds.Lost += run.Lost;
    return 0;
  }
  const double pacedRate = *pace > 0 ? *pace : run.Throughput.PerSecond / 2;
  if (pacedRate <= 0) {
    PrintNote(std::string("no paced phase: ") + SystemName(rounds.System) + " delivered nothing");
    rounds.Lost += run.Lost;
    return 0;
  }
  THistogram latency;
  clients.MeasureLatency(&latency);
  const TPaced paced = load.Paced(*target, pacedRate, Options.LatencyNs);
  // What is missing now includes what the first drain missed.
  rounds.Lost += Drain(
                     clients, [&] { return load.AllDelivered(); }, DrainNs)
                     ? 0
                     : load.Missing();
  clients.MeasureLatency(nullptr);
  target->CheckAlive();
  rounds.PacedP50.Add(latency.QuantileUs(0.50), paced.Cpu);
  rounds.PacedP99.Add(latency.QuantileUs(0.99), paced.Cpu);
  rounds.PacedFellBehind = rounds.PacedFellBehind || !paced.KeptUp;
  return pacedRate;
}

// Round after round, both kinds of body in turn and each system in turn,
// so that a drift of the machine touches all systems, and both kinds of
// body, alike.
std::array<std::vector<TSystemRounds>, 2> TVersus::RunRounds(const TWorkload& workload) {
  std::array<std::vector<TSystemRounds>, 2> both;
  for (std::vector<TSystemRounds>& all : both) {
    for (const TSystem system : Systems) all.push_back({system, {}, {}, {}, {}, false, 0});
  }
  for (std::size_t round = 0; round < Options.Rounds; ++round) {
    for (std::size_t kind = 0; kind < both.size(); ++kind)
      RunRound(workload, BodyKinds[kind], round, both[kind]);
  }
  return both;
}

void TVersus::RunRound(const TWorkload& workload, TBodies bodies, std::size_t round,
                       std::vector<TSystemRounds>& all) {
  const bool paced =
      workload.Shape.Count == 100 && !workload.Broadcast && bodies == TBodies::Numbered;
  // Half of what ours did in this round: the rate every system is paced at.
  double roundRate = 0;
  for (TSystemRounds& rounds : all) {
    // Ours runs first and sets the rate; without it, nobody is paced.
    std::optional<double> pace;
    if (paced && rounds.System == TSystem::Ours) pace = 0.0;
    if (paced && rounds.System != TSystem::Ours && roundRate > 0) pace = roundRate;
    try {
      const double rate = RunOne(rounds, workload, bodies, pace);
      if (rounds.System == TSystem::Ours) {
        roundRate = rate;
        if (rate > 0) rounds.PacedRates.push_back(rate);
      }
    } catch (const std::exception& error) {
      Fail(std::string(SystemName(rounds.System)) + ", " + workload.Label + ", " +
               BodiesName(bodies) + " bodies, round " + std::to_string(round + 1),
           error);
    }
  }
}

std::string CpuOf(const TSystemRounds& rounds, bool link) {
  const std::optional<TCpuShares> cpu = rounds.Throughput.MedianCpu();
  if (!cpu) return "";
  if (link) return "cpu: " + CpuNote("A", "B", *cpu);
  return "cpu: " +
         CpuNote(rounds.System == TSystem::Ours ? "server" : SystemName(rounds.System), *cpu);
}

const std::string& UnitOf(const TWorkload& workload) {
  static const std::string messages = "msg/s";
  static const std::string deliveries = "deliveries/s";
  return workload.Broadcast ? deliveries : messages;
}

// A figure without its unit: "7.912 M".
std::string Number(double value) {
  std::string text = Rate(value, "");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string RatioText(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

void TVersus::PrintRounds(const TWorkload& workload, TBodies bodies,
                          const std::vector<TSystemRounds>& all) {
  std::printf("  %s; %s bodies\n", workload.Label.c_str(), BodiesName(bodies));
  const std::string& unit = UnitOf(workload);
  TSummaryRow row{workload.Label, BodiesName(bodies), "-", "-", "-", "-", "-"};
  for (const TSystemRounds& rounds : all) {
    if (rounds.Throughput.Empty()) continue;
    const TSeries& t = rounds.Throughput;
    std::printf("    %-12s %16s  (%s to %s, %zu rounds)   %s\n", SystemName(rounds.System),
                Rate(t.Median(), unit).c_str(), Number(t.Min()).c_str(), Number(t.Max()).c_str(),
                t.Size(), CpuOf(rounds, workload.Link).c_str());
    if (rounds.Lost != 0)
      std::printf("    WARNING: %llu frames sent through %s were never delivered\n",
                  static_cast<unsigned long long>(rounds.Lost), SystemName(rounds.System));
    std::string& cell = rounds.System == TSystem::Ours   ? row.Ours
                        : rounds.System == TSystem::Nats ? row.Nats
                                                         : row.Forwarder;
    cell = Number(t.Median());
  }
  const TSeries& ours = all.front().Throughput;
  if (HasNats() && !ours.Empty() && !all[1].Throughput.Empty() && all[1].Throughput.Min() > 0) {
    const TSeries& nats = all[1].Throughput;
    const double ratio = ours.Median() / nats.Median();
    const double worst = ours.Min() / nats.Max();
    const bool met = ratio >= ThroughputGoal;
    const bool counts = met && worst >= CountingMargin;
    std::printf("    Zorvik / nats-server %.2fx   goal >= %.1fx (%s); slowest Zorvik round / "
                "fastest nats-server round %.2fx: %s\n",
                ratio, ThroughputGoal, met ? "met" : "NOT met", worst,
                counts ? "counts" : "does not count");
    row.Ratio = RatioText(ratio);
    row.Counts = counts ? "yes" : "no";
  }
  std::fflush(stdout);
  Summary.push_back(row);
}

void TVersus::PrintPaced(const TWorkload& workload, const std::vector<TSystemRounds>& all) {
  const TSystemRounds& ours = all.front();
  if (ours.PacedP99.Empty()) return;
  TSeries rates;
  for (const double rate : ours.PacedRates) rates.Add(rate, std::nullopt);
  const double goal = workload.Link ? LinkPacedP99GoalUs : PacedP99GoalUs;
  std::printf("    paced latency at half Zorvik's throughput of the same round (median %s), "
              "every frame distinct:\n",
              Rate(rates.Median(), "msg/s").c_str());
  for (const TSystemRounds& rounds : all) {
    if (rounds.PacedP99.Empty()) continue;
    std::printf("    %-12s p50 %s, p99 %s (p99 %s to %s)%s   %s\n", SystemName(rounds.System),
                Micros(rounds.PacedP50.Median()).c_str(), Micros(rounds.PacedP99.Median()).c_str(),
                Micros(rounds.PacedP99.Min()).c_str(), Micros(rounds.PacedP99.Max()).c_str(),
                rounds.PacedFellBehind ? ", FELL BEHIND in a round" : "",
                rounds.PacedP99.MedianCpu()
                    ? ("cpu: " + (workload.Link ? CpuNote("A", "B", *rounds.PacedP99.MedianCpu())
                                                : CpuNote("target", *rounds.PacedP99.MedianCpu())))
                          .c_str()
                    : "");
  }
  const bool met = !ours.PacedFellBehind && ours.PacedP99.Median() < goal;
  std::printf("    Zorvik paced p99 goal < %s: %s\n", Micros(goal).c_str(),
              met ? "met" : "NOT met");
  std::fflush(stdout);
}

void TVersus::RunThroughput(const TWorkload& workload) {
  std::optional<TTwoNodeCpus> cpus;
  if (workload.Link) cpus.emplace();
  std::optional<double> identical;
  const std::array<std::vector<TSystemRounds>, 2> both = RunRounds(workload);
  for (std::size_t kind = 0; kind < both.size(); ++kind) {
    const TBodies bodies = BodyKinds[kind];
    const std::vector<TSystemRounds>& all = both[kind];
    PrintRounds(workload, bodies, all);
    PrintPaced(workload, all);
    if (all.front().Throughput.Empty()) continue;
    if (bodies == TBodies::Repeated) {
      identical = all.front().Throughput.Median();
    } else if (identical && all.front().Throughput.Median() > 0) {
      const double share = *identical / all.front().Throughput.Median();
      const bool met = share >= 1 - BodiesTolerance && share <= 1 + BodiesTolerance;
      std::printf("    Zorvik identical / distinct bodies %.2f   goal within %.0f%% (%s)\n", share,
                  BodiesTolerance * 100, met ? "met" : "NOT met");
    }
  }
}

void TVersus::RunRoundTrips(bool link) {
  std::optional<TTwoNodeCpus> cpus;
  if (link) cpus.emplace();
  std::printf("  round trip, %s: a message to a client and its answer back, one at a time\n",
              link ? "across a link (client on A, client on B)" : "one node");
  std::vector<std::pair<TSeries, TSeries>> results; // p50, p99 per system
  std::vector<TSystem> systems;
  for (const TSystem system : Systems) {
    if (link && system == TSystem::Forwarder) continue; // the chain carries one way only
    systems.push_back(system);
    results.emplace_back();
  }
  for (std::size_t round = 0; round < Options.Rounds; ++round) {
    for (std::size_t k = 0; k < systems.size(); ++k) {
      try {
        const std::unique_ptr<TTarget> target = MakeTarget(systems[k], link, false);
        const TCpuMeter cpu(*target);
        const THistogram times = MeasureRoundTrips(*target, Options.WarmupNs, Options.MeasureNs);
        if (times.Count() == 0) throw std::runtime_error("no round trip completed");
        results[k].first.Add(times.QuantileUs(0.50), cpu.Shares());
        results[k].second.Add(times.QuantileUs(0.99), cpu.Shares());
      } catch (const std::exception& error) {
        Fail(std::string(SystemName(systems[k])) + ", round trip, round " +
                 std::to_string(round + 1),
             error);
      }
    }
  }
  for (std::size_t k = 0; k < systems.size(); ++k) {
    const auto& [p50, p99] = results[k];
    if (p50.Empty()) continue;
    std::printf("    %-12s p50 %s (%s to %s), p99 %s (%s to %s)   cpu: %s\n",
                SystemName(systems[k]), Micros(p50.Median()).c_str(), Micros(p50.Min()).c_str(),
                Micros(p50.Max()).c_str(), Micros(p99.Median()).c_str(), Micros(p99.Min()).c_str(),
                Micros(p99.Max()).c_str(),
                link ? CpuNote("A", "B", *p50.MedianCpu()).c_str()
                     : CpuNote("target", *p50.MedianCpu()).c_str());
  }
  if (link) std::printf("    (no forwarder figure: the forwarder chain carries frames one way)\n");
  const std::string label = std::string("round trip, ") + (link ? "across a link" : "one node");
  TSummaryRow row{label, "p50/p99", "-", "-", "-", "-", "-"};
  const auto cell = [](const std::pair<TSeries, TSeries>& r) {
    return r.first.Empty() ? std::string("-")
                           : Micros(r.first.Median()) + " / " + Micros(r.second.Median());
  };
  row.Ours = cell(results[0]);
  if (HasNats()) row.Nats = cell(results[1]);
  if (!link) row.Forwarder = cell(results.back());
  if (HasNats() && !results[0].first.Empty() && !results[1].first.Empty()) {
    const double p50 = results[0].first.Median() / results[1].first.Median();
    const double p99 = results[0].second.Median() / results[1].second.Median();
    const bool met = p50 <= 1 && p99 <= 1;
    std::printf("    Zorvik / nats-server p50 %.2fx, p99 %.2fx   goal <= 1x (%s)\n", p50, p99,
                met ? "met" : "NOT met");
    row.Ratio = RatioText(p50) + " / " + RatioText(p99);
    row.Counts = met ? "met" : "not met";
  }
  Summary.push_back(row);
  std::fflush(stdout);
}

void TVersus::PrintSummary() const {
  std::printf("\n  summary (medians; ratio: Zorvik / nats-server; \"counts\": the goal is met by "
              "the median and the slowest Zorvik round beats the fastest nats-server round by "
              "%.1fx)\n\n",
              CountingMargin);
  std::printf("  | workload | bodies | Zorvik | nats-server | forwarder | Zorvik / nats | counts "
              "|\n  |---|---|---|---|---|---|---|\n");
  for (const TSummaryRow& row : Summary)
    std::printf("  | %s | %s | %s | %s | %s | %s | %s |\n", row.Workload.c_str(),
                row.Bodies.c_str(), row.Ours.c_str(), row.Nats.c_str(), row.Forwarder.c_str(),
                row.Ratio.c_str(), row.Counts.c_str());
  std::fflush(stdout);
}

} // namespace

void RunVersus(const TOptions& options) {
  PrintHeading("(i) side by side with nats-server: the same load on Zorvik, nats-server and the "
               "forwarder, " +
               std::to_string(options.Rounds) +
               " rounds each (median, and the range of the rounds), 32-byte bodies");
  TVersus versus(options);
  if (!versus.HasNats())
    PrintNote("nats-server is not installed (Debian package nats-server): its figures are "
              "left out, the rest runs");
  PrintNote("one node: the server (nats-server, forwarder) bound to CPU 0 (nats-server with "
            "GOMAXPROCS=1), bench to CPU 1; across a link: " +
            TTwoNodeCpus::Describe() +
            "; nats across a link: two servers in one cluster, "
            "joined by a route");
  for (const TWorkload& workload : Workloads()) {
    if (workload.Label.find(options.Workload) == std::string::npos) continue;
    versus.RunThroughput(workload);
  }
  versus.RunRoundTrips(false);
  versus.RunRoundTrips(true);
  versus.PrintSummary();
  if (versus.Failures() != 0)
    throw std::runtime_error(std::to_string(versus.Failures()) + " runs could not measure");
}

} // namespace bench
