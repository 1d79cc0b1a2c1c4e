#include "bench/Histogram.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {
constexpr std::size_t BucketCount = 100'000;
constexpr std::uint64_t NsPerBucket = 1000;
} // namespace

THistogram::THistogram() : Buckets(BucketCount, 0) {}

void THistogram::Add(std::uint64_t ns) {
  const std::size_t bucket = std::min<std::size_t>(ns / NsPerBucket, BucketCount - 1);
  ++Buckets[bucket];
  ++Samples;
  MaxNs = std::max(MaxNs, ns);
}

double THistogram::QuantileUs(double fraction) const {
  if (Samples == 0) return 0;
  const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(Samples)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < Buckets.size(); ++i) {
    seen += Buckets[i];
    if (seen >= std::max<std::uint64_t>(rank, 1)) return static_cast<double>(i + 1);
  }
  return static_cast<double>(Buckets.size());
}

} // namespace bench
