// Stage 4, cluster ratios: one intensity ratio per cluster, a percentile of
// the ratios max / (range + 1e-10) of its pixels whose range exceeds meanMin
// (or, when none does, of all its pixels).
//
// A ratio depends on the pixel's (maximum, range) pair alone, so the sorted
// ratios of a cluster are the ranks of RatioOrder in increasing order, each
// as often as the cluster has pixels of that rank: the percentile is found
// by counting pixels per rank, not by sorting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace highlights {

// Three-way comparison of two doubles for the C library's qsort: 1 when the
// first is greater, 0 when equal, -1 otherwise.
int CompareDoubles(const void* first, const void* second);

// A pixel's intensity ratio: its maximum over its range plus 1e-10.
inline double IntensityRatio(uint8_t maximum, uint8_t range) { return maximum / (range + 1e-10); }

// Rounding half away from zero, kept in double so that values far outside
// any integer type stay well defined.
double RoundHalfAway(double value);

// The position of the `percentile` among `count` (at least 1) sorted values:
// count x percentile rounded half away from zero, kept within 0 .. count - 1.
size_t PercentileIndex(size_t count, double percentile);

}  // namespace highlights
