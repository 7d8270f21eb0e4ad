/*
 * Orders doubles and turns a percentile into a position among them, bounded before the cast to
 * size_t.
 */
#include "separation/intensity_ratio.h"

#include <cmath>

namespace highlights {

int CompareDoubles(const void* first, const void* second) {
  const double a = *static_cast<const double*>(first);
  const double b = *static_cast<const double*>(second);
  if (a > b) return 1;
  if (a == b) return 0;
  return -1;
}

double RoundHalfAway(double value) {
  return value > 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

size_t PercentileIndex(size_t count, double percentile) {
  const double index = RoundHalfAway(static_cast<double>(count) * percentile);
  // The negated test also sends NaN to 0.
  if (!(index > 0)) return 0;
  // Count 4 at 0.9 gives 3.6, rounded to 4, so 3 is returned.
  if (index >= static_cast<double>(count)) return count - 1;
  return static_cast<size_t>(index);
}

}  // namespace highlights
