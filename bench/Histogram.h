// Latencies in 1 us buckets up to 100 ms and 1 ms buckets up to 10 s (later
// ones share the last bucket), so memory stays fixed however many samples
// come.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

class THistogram {
public:
  THistogram();
  void Add(std::uint64_t ns);
  std::uint64_t Count() const { return Samples; }
  // The latency below which that fraction of samples lie, in microseconds
  // (the bucket's upper edge, or the largest sample when that is lower, as
  // it always is past 10 s); 0 without samples.
  double QuantileUs(double fraction) const;
  double MaxUs() const { return static_cast<double>(MaxNs) / 1000.0; }

private:
  std::vector<std::uint64_t> Buckets;
  std::uint64_t Samples = 0;
  std::uint64_t MaxNs = 0;
};

} // namespace bench
