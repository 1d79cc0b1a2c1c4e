#include "bench/ForwarderFigures.h"

#include "bench/Measure.h"

#include <optional>
#include <string>

namespace bench {
namespace {

void PrintLost(const std::string& who, std::uint64_t lost) {
  if (lost != 0)
    PrintNote("WARNING: " + std::to_string(lost) + " frames sent through the " + who +
              " were never delivered");
}

// What the CPUs did in the server run and in the forwarder run.
std::string CpuNotes(const TCpuShares& ours, const TCpuShares& forwarders, bool twoNodes) {
  if (!twoNodes) return "cpu: " + CpuNote("server", ours) + "; " + CpuNote("forwarder", forwarders);
  return "cpu: " + CpuNote("A", "B", ours) + "; " + CpuNote("fwd 1", "fwd 2", forwarders);
}

std::string PacedNote(const TPairsRun& run) {
  std::string note = std::to_string(run.Paced.FramesPerWrite) + " frames/write";
  if (!run.Paced.KeptUp)
    note += ", FELL BEHIND: delivered only " + Rate(run.Paced.Delivered, "msg/s");
  return note;
}

} // namespace

TFigure ThroughputFigure(const std::string& label, const TRun& ours, const TRun& forwarders,
                         const std::string& unit, bool twoNodes) {
  TFigure figure;
  figure.Label = label;
  figure.Value = Rate(ours.Throughput.PerSecond, unit);
  figure.Versus = Versus(ours.Throughput.PerSecond, forwarders.Throughput.PerSecond, unit);
  figure.Note = CpuNotes(ours.Throughput.Cpu, forwarders.Throughput.Cpu, twoNodes);
  PrintLost(twoNodes ? "linked servers" : "server", ours.Lost);
  PrintLost(twoNodes ? "forwarder chain" : "forwarder", forwarders.Lost);
  return figure;
}

void PrintLatency(const TLatencyGoal& goal, const TPairsRun& ours, const TPairsRun& forwarders) {
  const std::string at = " @ " + Rate(ours.LatencyRate, "msg/s");
  PrintFigure({goal.Case + " latency p50" + at, Micros(ours.Latency.QuantileUs(0.50)), "",
               std::nullopt, "forwarder " + Micros(forwarders.Latency.QuantileUs(0.50)),
               PacedNote(ours) + "; forwarder run: " + PacedNote(forwarders)});
  const double p99 = ours.Latency.QuantileUs(0.99);
  PrintFigure({goal.Case + " latency p99" + at, Micros(p99), goal.Text,
               ours.Paced.KeptUp && p99 < goal.P99Us,
               "forwarder " + Micros(forwarders.Latency.QuantileUs(0.99)),
               "max " + Micros(ours.Latency.MaxUs()) + "; bench write lateness p99 " +
                   Micros(ours.Paced.Lateness.QuantileUs(0.99)) + " (forwarder run " +
                   Micros(forwarders.Paced.Lateness.QuantileUs(0.99)) + "); " +
                   CpuNotes(ours.Paced.Cpu, forwarders.Paced.Cpu, goal.TwoNodes)});
}

} // namespace bench
