// The phases every load case goes through: a closed-loop throughput phase
// (the load keeps a bounded amount in flight), a drain that checks nothing
// was lost, and, for named pairs, an open-loop paced phase for latency.
#pragma once

#include "bench/Clients.h"
#include "bench/Targets.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace bench {

// Shares of one CPU over a stretch of time.
struct TCpuShares {
  double Target = 0;
  double Second = 0; // the second node of a two-node case
  double Bench = 0;
  // Other processes of the machine (with a little of the kernel's time for
  // our own load).
  double Other = 0;
  // CPU the hypervisor gave to others while ours wanted it.
  double Steal = 0;
};

// CPU used from its construction on, by the target (and its second
// process, if any), the bench and the rest.
class TCpuMeter {
public:
  explicit TCpuMeter(pid_t target, pid_t second = -1);
  explicit TCpuMeter(const TTarget& target) : TCpuMeter(target.Pid(), target.SecondPid()) {}
  TCpuShares Shares() const;

private:
  pid_t Target;
  pid_t Second;
  std::uint64_t StartNs;
  std::uint64_t TargetNs;
  std::uint64_t SecondNs;
  std::uint64_t BenchNs;
  std::uint64_t MachineNs;
  std::uint64_t StealNs;
};

struct TThroughput {
  double PerSecond = 0;
  TCpuShares Cpu;
};

struct TLoad {
  // Sends whatever the window allows now; false once the frame cap is hit.
  std::function<bool()> TopUp;
  // Deliveries counted so far.
  std::function<std::uint64_t()> Delivered;
};

// Runs the load for warm-up plus measuring time and counts deliveries over
// the measured part.
TThroughput MeasureThroughput(TClients& clients, TTarget& target, std::uint64_t warmupNs,
                              std::uint64_t measureNs, const TLoad& load);

// Polls until done() or the time is up; false then.
bool Drain(TClients& clients, const std::function<bool()>& done, std::uint64_t ns);

// The forwarder's figure, and ours as a share of it.
std::string Versus(double ours, double forwarders, const std::string& unit);

} // namespace bench
