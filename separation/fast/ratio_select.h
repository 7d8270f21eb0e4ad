// The cluster ratios from counts: every cluster's percentile found among the
// ranks of its pixels' ratios (RatioOrder) by a two-digit count instead of a
// sort. Ranks are below 65,536: the first count per cluster is over their
// high byte, the second over the low byte of the ranks in the high-byte
// bucket that holds the percentile. Counts are integers, kept per thread
// and added up, so the result does not depend on how the pixels are split.
#pragma once

#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>

#include "separation/chroma_cluster.h"
#include "separation/fast/buffer.h"

namespace highlights::fast {

inline constexpr size_t kLabelSlots = kMaxClusters + 1;
inline constexpr size_t kDigitValues = 256;

// Per thread: counts of the high byte of the rank, of the ratios that are
// gathered (range above meanMin) and of all ratios, then counts of the low
// byte; each indexed [label][digit].
struct RatioCountSlot {
  uint32_t gatheredHigh[kLabelSlots][kDigitValues];
  uint32_t allHigh[kLabelSlots][kDigitValues];
  uint32_t low[kLabelSlots][kDigitValues];
};

struct RatioCounts {
  Buffer<RatioCountSlot> slots;  // one per thread of the arena
  int slotCount = 0;
};

bool AllocateRatioCounts(RatioCounts& counts, int threads);

// The first count, which the nearest-centre pass can make as it goes:
// ClearHighCounts before it, then CountHighDigits for every piece of final
// labels, on any thread of the arena.
void ClearHighCounts(RatioCounts& counts, int32_t clusterCount);
void CountHighDigits(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                     double meanMin, RatioCounts& counts);

// Fills ratios[1 .. clusterCount] (the rest of the 256 entries 0): the
// percentile of each cluster's gathered ratios, or of all its ratios when it
// gathers none; 0 for a label no pixel carries. `labels` hold the final
// labels (0 .. clusterCount) of pixelCount pixels, `pairs` their (maximum,
// range) pairs. Runs its parallel parts in the calling arena. With
// `highDigitsCounted`, the first count was made already.
void SelectClusterRatios(const uint8_t* labels, const uint16_t* pairs, size_t pixelCount,
                         int32_t clusterCount, double meanMin, double percentile,
                         RatioCounts& counts, double* ratios, bool highDigitsCounted = false);

}  // namespace highlights::fast
