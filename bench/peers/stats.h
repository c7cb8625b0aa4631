// Order statistics over a run's samples and over rounds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace peer_bench {

// The p-th percentile (0-100) by rank; 0 for no samples.
template <typename T>
double percentile(std::vector<T> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())));
  return static_cast<double>(v[i]);
}

// min, median, max of a figure over rounds.
struct Spread {
  double min = 0, median = 0, max = 0;
  bool empty = true;
};

inline Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.empty = false;
  s.min = v.front();
  s.max = v.back();
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return s;
}

}  // namespace peer_bench
