// Figures the benchmarks of one executable share.
#pragma once

#include <algorithm>
#include <vector>

namespace kestova::bench {

// The middle run (the mean of the two middle ones for an even count).
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kestova::bench
