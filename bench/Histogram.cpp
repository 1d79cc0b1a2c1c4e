#include "bench/Histogram.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {
// 1 us buckets up to 100 ms, then 1 ms buckets up to 10 s; the last bucket
// holds everything later.
constexpr std::size_t FineBuckets = 100'000;
constexpr std::uint64_t NsPerFineBucket = 1000;
constexpr std::size_t CoarseBuckets = 9'900;
constexpr std::uint64_t NsPerCoarseBucket = 1'000'000;
constexpr std::uint64_t FineRangeNs = FineBuckets * NsPerFineBucket;

std::size_t BucketOf(std::uint64_t ns) {
  if (ns < FineRangeNs) return static_cast<std::size_t>(ns / NsPerFineBucket);
  const std::uint64_t coarse = (ns - FineRangeNs) / NsPerCoarseBucket;
  return FineBuckets + static_cast<std::size_t>(std::min<std::uint64_t>(coarse, CoarseBuckets - 1));
}

// The upper edge of a bucket, in microseconds.
double UpperEdgeUs(std::size_t bucket) {
  if (bucket < FineBuckets) return static_cast<double>(bucket + 1);
  const std::uint64_t ns = FineRangeNs + (bucket - FineBuckets + 1) * NsPerCoarseBucket;
  return static_cast<double>(ns) / 1000.0;
}
} // namespace

THistogram::THistogram() : Buckets(FineBuckets + CoarseBuckets, 0) {}

void THistogram::Add(std::uint64_t ns) {
  ++Buckets[BucketOf(ns)];
  ++Samples;
  MaxNs = std::max(MaxNs, ns);
}

double THistogram::QuantileUs(double fraction) const {
  if (Samples == 0) return 0;
  const auto rank = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(Samples)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < Buckets.size(); ++i) {
    seen += Buckets[i];
    // No sample lies above the largest, and the last bucket has no edge.
    if (seen >= std::max<std::uint64_t>(rank, 1))
      return i + 1 < Buckets.size() ? std::min(UpperEdgeUs(i), MaxUs()) : MaxUs();
  }
  return MaxUs();
}

} // namespace bench
