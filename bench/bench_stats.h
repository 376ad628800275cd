// Five repetitions of a benchmark reported as min, median and max over them (beside Google
// Benchmark's mean and spread): the figures the benchmarks' comparisons quote.
#pragma once

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace wendro::bench {

inline void five_runs(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)
      ->ComputeStatistics(
          "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics(
          "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true);
}

}  // namespace wendro::bench
