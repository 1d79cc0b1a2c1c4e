// The figures of several rounds of one measurement: their median, their
// range, and what the CPUs did in the median round.
#pragma once

#include "bench/Measure.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace bench {

class TSeries {
public:
  void Add(double value, std::optional<TCpuShares> cpu) { Rounds.emplace_back(value, cpu); }
  bool Empty() const { return Rounds.empty(); }
  std::size_t Size() const { return Rounds.size(); }
  // The middle round's value (of an even count, the lower middle one, so
  // that it is a round that happened).
  double Median() const { return Middle().first; }
  std::optional<TCpuShares> MedianCpu() const { return Middle().second; }
  double Min() const { return Sorted().front().first; }
  double Max() const { return Sorted().back().first; }

private:
  using TRound = std::pair<double, std::optional<TCpuShares>>;
  std::vector<TRound> Sorted() const {
    std::vector<TRound> sorted = Rounds;
    std::sort(sorted.begin(), sorted.end(),
              [](const TRound& a, const TRound& b) { return a.first < b.first; });
    return sorted;
  }
  TRound Middle() const {
    const std::vector<TRound> sorted = Sorted();
    return sorted[(sorted.size() - 1) / 2];
  }

  std::vector<TRound> Rounds; // in the order they ran
};

} // namespace bench
