// What the benchmark reads about the machine and about processes: the run's
// header facts, and /proc figures of the server under load.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

struct TMachine {
  long Cpus = 0;
  std::string CpuModel;
  std::string Kernel;
};
TMachine DescribeMachine();

// Binds the process (0: this one) to one CPU; false when that fails.
bool PinToCpu(pid_t pid, int cpu);
// Lets the process (0: this one) run on every online CPU again.
bool UnpinFromCpus(pid_t pid);

// Raises this process's soft limit of open files to its hard limit, which the
// programs it starts inherit; returns the soft limit in force afterwards.
std::uint64_t RaiseOpenFileLimit();

// VmRSS of the process, in KiB.
std::optional<std::uint64_t> ResidentKiB(pid_t pid);
// VmHWM: the most VmRSS the process has had, in KiB.
std::optional<std::uint64_t> PeakResidentKiB(pid_t pid);
// User plus system CPU time the process has used.
std::optional<std::uint64_t> CpuNs(pid_t pid);
std::uint64_t OwnCpuNs();
// CPU time the whole machine spent in processes (user, nice and system
// time of all CPUs, from /proc/stat), so that what other processes took
// during a measurement can be told.
std::optional<std::uint64_t> MachineProcessCpuNs();
// Time the hypervisor ran something else while this machine's CPUs wanted
// to run (steal, from /proc/stat), over all CPUs.
std::optional<std::uint64_t> MachineStealNs();
// Entries of /proc/<pid>/fd.
std::optional<std::size_t> OpenFdCount(pid_t pid);
// The soft "Max open files" of the process ("unlimited" as the max value).
std::optional<std::uint64_t> OpenFileLimit(pid_t pid);
// The kernel's count of connections refused because a listen queue was
// full (TcpExt ListenOverflows), machine-wide.
std::optional<std::uint64_t> ListenOverflows();

} // namespace bench
