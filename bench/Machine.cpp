/*
 * Takes Linux process and machine figures, mostly by parsing text under /proc, with system calls
 * for limits, CPU binding and the bench's own usage. Labelled files go through LineAfter and then
 * LeadingNumber, so a missing file, line or number ends as an empty optional. The CPU times are
 * running totals in nanoseconds, so a caller takes two readings and subtracts. No state is kept
 * between calls.
 */
#include "bench/Machine.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace bench {
namespace {

std::string ProcPath(pid_t pid, const char* leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The rest of the first line that starts with key, trimmed; none when absent.
std::optional<std::string> LineAfter(const std::string& path, const std::string& key) {
  // A file that cannot be opened, such as that of a process that has ended, fails the first
  // getline and so gives none.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string rest = line.substr(key.size());
    // Skips the colon too, since "model name" is passed without it and the file pads it with a
    // tab. A key with nothing after it gives an empty string, not none.
    const auto first = rest.find_first_not_of(" \t:");
    return first == std::string::npos ? std::string() : rest.substr(first);
  }
  return std::nullopt;
}

// stoull stops at the first character that is not a digit, so "5120 kB" gives 5120, and a limits
// row of "1024 4096 files" gives the soft limit, 1024. Text without a leading number throws and
// becomes none.
std::optional<std::uint64_t> LeadingNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (text->rfind("unlimited", 0) == 0) return std::numeric_limits<std::uint64_t>::max();
  try {
    return std::stoull(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace

TMachine DescribeMachine() {
  TMachine machine;
  machine.Cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Without such a line the model reads "unknown"; if uname fails, Kernel stays empty.
  machine.CpuModel = LineAfter("/proc/cpuinfo", "model name").value_or("unknown");
  utsname names{};
  if (uname(&names) == 0)
    machine.Kernel = std::string(names.sysname) + " " + names.release + " " + names.machine;
  return machine;
}

bool PinToCpu(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

bool UnpinFromCpus(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // The bound at CPU_SETSIZE keeps CPU_SET inside the fixed-size mask.
  for (int cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

std::uint64_t RaiseOpenFileLimit() {
  rlimit limit{};
  // 0 means the limit could not even be read. If only raising it fails, the old soft limit is
  // returned.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::optional<std::uint64_t> ResidentKiB(pid_t pid) {
  return LeadingNumber(LineAfter(ProcPath(pid, "status"), "VmRSS:"));
}

std::optional<std::uint64_t> PeakResidentKiB(pid_t pid) {
  return LeadingNumber(LineAfter(ProcPath(pid, "status"), "VmHWM:"));
}

std::optional<std::uint64_t> CpuNs(pid_t pid) {
  std::ifstream in(ProcPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields that count follow its ')'.
  const auto close = text.rfind(')');
  // A process that is gone leaves the text empty, so it ends here.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> words;
  for (std::string word; fields >> word;) words.push_back(word);
  // utime and stime are fields 14 and 15; the state, field 3, comes first.
  constexpr std::size_t UserField = 14 - 3;
  // words[0] is field 3, so utime is words[11] and stime words[12]; at least 13 words are needed.
  if (words.size() <= UserField + 1) return std::nullopt;
  const auto ticks = std::stoull(words[UserField]) + std::stoull(words[UserField + 1]);
  const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  // At 100 ticks a second one tick is 10,000,000 ns, so 250 ticks make 2.5 s. The figure moves in
  // whole ticks.
  return ticks * (1'000'000'000u / ticksPerSecond);
}

std::optional<std::uint64_t> MachineProcessCpuNs() {
  std::ifstream in("/proc/stat");
  std::string label;
  std::uint64_t user = 0;
  std::uint64_t nice = 0;
  std::uint64_t system = 0;
  // The first line, labelled plain "cpu", sums all CPUs; "cpu0" and the like follow it. Reading
  // stops before the idle column.
  if (!(in >> label >> user >> nice >> system) || label != "cpu") return std::nullopt;
  const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return (user + nice + system) * (1'000'000'000u / ticksPerSecond);
}

std::optional<std::uint64_t> MachineStealNs() {
  std::ifstream in("/proc/stat");
  std::string label;
  std::uint64_t fields[8] = {};
  in >> label;
  for (std::uint64_t& field : fields) in >> field;
  // One check after the loop is enough, because a failed read leaves the stream failed.
  if (!in || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal
  const auto ticksPerSecond = static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
  return fields[7] * (1'000'000'000u / ticksPerSecond);
}

std::uint64_t OwnCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ns = [](const timeval& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_usec) * 1000u;
  };
  // Built from microseconds, so finer than the tick-based figures above.
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

std::optional<std::size_t> OpenFdCount(pid_t pid) {
  struct TCloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  const std::unique_ptr<DIR, TCloseDir> dir(opendir(ProcPath(pid, "fd").c_str()));
  if (!dir) return std::nullopt;
  std::size_t count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    // Leaves out "." and ".."; descriptors are listed by number. Asked about the bench itself, the
    // count includes the descriptor opendir holds.
    if (entry->d_name[0] != '.') ++count;
  }
  return count;
}

std::optional<std::uint64_t> OpenFileLimit(pid_t pid) {
  return LeadingNumber(LineAfter(ProcPath(pid, "limits"), "Max open files"));
}

std::optional<std::uint64_t> ListenOverflows() {
  // Two lines per group: the names, then the values in the same order.
  std::ifstream in("/proc/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(in, names) && std::getline(in, values)) {
    // Both lines of a group are read before this test, so skipping a group keeps names and values
    // paired.
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string value;
    // Both lines begin with the "TcpExt:" label, so walking them in step keeps each name beside
    // its value.
    while (nameWords >> name && valueWords >> value) {
      if (name == "ListenOverflows") return std::stoull(value);
    }
  }
  return std::nullopt;
}

} // namespace bench
