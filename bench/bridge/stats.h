#pragma once
// Order statistics for the bridge benchmarks' batch figures.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace pelmo::bench {

inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(static_cast<double>(values.size()) * q))];
}

// A distribution-free 95% interval for the median: the order statistics n/2 ± 0.98·√n.
inline std::pair<double, double> medianInterval(std::vector<double> values) {
  if (values.empty()) return {0, 0};
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  const double spread = 0.98 * std::sqrt(n);
  auto at = [&](double rank) { return values[static_cast<std::size_t>(std::clamp(rank, 0.0, n - 1))]; };
  return {at(std::floor(n / 2 - spread)), at(std::ceil(n / 2 + spread))};
}

}  // namespace pelmo::bench
