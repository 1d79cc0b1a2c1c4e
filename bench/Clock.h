// Time for the benchmark: one monotonic nanosecond clock, shared with the
// stamps that travel in message bodies, and deadlines that every loop checks.
#pragma once

#include <time.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace bench {

inline std::uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

inline constexpr std::uint64_t NsPerMs = 1'000'000;
inline constexpr std::uint64_t NsPerSecond = 1'000'000'000;

inline double Seconds(std::uint64_t ns) { return static_cast<double>(ns) / 1e9; }

// A point in time past which a wait gives up: with a failure (Check) or by
// just telling (Passed).
class TDeadline {
public:
  TDeadline(std::uint64_t fromNowNs, std::string what)
      : AtNs(NowNs() + fromNowNs), What(std::move(what)) {}
  bool Passed() const { return NowNs() >= AtNs; }
  bool Passed(std::uint64_t nowNs) const { return nowNs >= AtNs; }
  void Check() const {
    if (Passed()) throw std::runtime_error("timed out: " + What);
  }
  std::uint64_t At() const { return AtNs; }

private:
  std::uint64_t AtNs;
  std::string What;
};

} // namespace bench
