/*
 * Turns running counters into rates and CPU shares. MeasureThroughput alternates topping up the
 * load with polling the clients, and starts a TCpuMeter when the warm-up is over, so that
 * deliveries and CPU time cover the same stretch. Drain then polls with no new load until the
 * caller's condition holds.
 */
#include "bench/Measure.h"

#include "bench/Machine.h"
#include "bench/Report.h"

#include <algorithm>
#include <optional>

namespace bench {
namespace {

// 500 ms of CPU over 1 s gives 0.5; a process busy on several CPUs can exceed 1.
double Share(std::uint64_t used, std::uint64_t elapsed) {
  return elapsed == 0 ? 0 : static_cast<double>(used) / static_cast<double>(elapsed);
}

// None (-1), or gone: nothing to count.
std::uint64_t CpuOf(pid_t pid) { return pid > 0 ? CpuNs(pid).value_or(0) : 0; }

} // namespace

TCpuMeter::TCpuMeter(pid_t target, pid_t second)
    : Target(target), Second(second), StartNs(NowNs()), TargetNs(CpuOf(target)),
      SecondNs(CpuOf(second)), BenchNs(OwnCpuNs()), MachineNs(MachineProcessCpuNs().value_or(0)),
      StealNs(MachineStealNs().value_or(0)) {}

TCpuShares TCpuMeter::Shares() const {
  const std::uint64_t elapsed = NowNs() - StartNs;
  // A process that has exited reads as 0, below its starting figure; the max makes the difference
  // 0 instead of letting the unsigned subtraction wrap.
  const std::uint64_t target = std::max(CpuOf(Target), TargetNs) - TargetNs;
  const std::uint64_t second = std::max(CpuOf(Second), SecondNs) - SecondNs;
  const std::uint64_t bench = OwnCpuNs() - BenchNs;
  const std::uint64_t machine = MachineProcessCpuNs().value_or(MachineNs) - MachineNs;
  const std::uint64_t ours = target + second + bench;
  TCpuShares shares;
  shares.Target = Share(target, elapsed);
  shares.Second = Share(second, elapsed);
  shares.Bench = Share(bench, elapsed);
  // The machine's figure advances in ticks and the bench's in microseconds, so ours can come out
  // larger; that counts as 0.
  shares.Other = machine > ours ? Share(machine - ours, elapsed) : 0;
  shares.Steal = Share(MachineStealNs().value_or(StealNs) - StealNs, elapsed);
  return shares;
}

TThroughput MeasureThroughput(TClients& clients, TTarget& target, std::uint64_t warmupNs,
                              std::uint64_t measureNs, const TLoad& load) {
  const TDeadline cap(PhaseCapNs, target.Name() + " throughput phase");
  const std::uint64_t measureFrom = NowNs() + warmupNs;
  const std::uint64_t measureTo = measureFrom + measureNs;
  std::optional<TCpuMeter> cpu;
  std::uint64_t firstAt = 0;
  std::uint64_t firstCount = 0;
  for (;;) {
    load.TopUp();
    // Wakes at once for a delivery or a writable sender, which is what a
    // top-up waits for.
    clients.Poll(NsPerMs);
    const std::uint64_t now = NowNs();
    // An empty cpu means still warming up. What was delivered until now becomes the baseline taken
    // off at the end.
    if (!cpu && now >= measureFrom) {
      cpu.emplace(target);
      firstAt = NowNs();
      firstCount = load.Delivered();
    }
    if (cpu && now >= measureTo) break;
    cap.Check();
  }
  TThroughput result;
  const std::uint64_t count = load.Delivered() - firstCount;
  // Divides by the time really elapsed, since the last pass can end somewhat after measureTo.
  result.PerSecond = static_cast<double>(count) / Seconds(NowNs() - firstAt);
  result.Cpu = cpu->Shares();
  target.CheckAlive();
  return result;
}

bool Drain(TClients& clients, const std::function<bool()>& done, std::uint64_t ns) {
  const TDeadline deadline(ns, "drain");
  // The condition is tested before the deadline, so a load already delivered succeeds whatever the
  // time allowed.
  while (!done()) {
    if (deadline.Passed()) return false;
    clients.Poll(NsPerMs);
  }
  return true;
}

std::string Versus(double ours, double forwarders, const std::string& unit) {
  // Without a forwarder figure there is nothing to divide by, so the text is empty.
  if (forwarders <= 0) return "";
  return "forwarder " + Rate(forwarders, unit) + ", ours " + Percent(ours / forwarders);
}

} // namespace bench
