// The cluster ratio stage of the separation pass: one intensity ratio per
// cluster, the percentile of the ratios max / (range + 1e-10) of its pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/cluster_limit.h"
#include "separation/highlight_list.h"
#include "separation/plane.h"
#include "separation/ratio_order.h"

// Three-way comparison of two doubles for the C library's qsort: 1 when the
// first is greater, 0 when equal, -1 otherwise.
int CompareDoubles(const void* first, const void* second);

// A pixel's intensity ratio: its maximum over its range plus 1e-10.
inline double IntensityRatio(uint8_t maximum, uint8_t range) { return maximum / (range + 1e-10); }

// The position of the `percentile` among `count` (at least 1) sorted values:
// count x percentile rounded half away from zero, kept within 0 .. count - 1.
size_t PercentileIndex(size_t count, double percentile);

// Ranks are also counted in blocks of this many.
inline constexpr uint32_t kRanksPerBlock = 256;
inline constexpr uint32_t kRankBlocks = kBytePairs / kRanksPerBlock;

// Working storage of the stage, allocated once so that it allocates nothing.
struct RatioScratch {
  const RatioOrder* order = nullptr;
  // Per cluster label (0 .. kMaxClusters), kBytePairs counters: how many of
  // the cluster's ratios have each rank; and kRankBlocks counters, how many
  // fall into each block of ranks. All zero between calls.
  Plane<uint32_t> rankCounts;
  Plane<uint32_t> blockCounts;
};

bool AllocateRatioScratch(RatioScratch& scratch);

// Gives every cluster 1 .. clusterCount its ratio in clusterRatios[k] (room
// for kMaxClusters + 1): the `percentile` of the ratios of its pixels whose
// range exceeds meanMin, or, when none does, of the ratios of all its pixels.
// A label that no pixel carries gets 0. Reads the clustered list's colours:
// their labels, byte pairs and pixel counts.
void ComputeClusterRatios(const HighlightList& highlights, double meanMin, int32_t clusterCount,
                          double percentile, RatioScratch& scratch, double* clusterRatios);
