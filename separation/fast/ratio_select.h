// The cluster ratios from counts: every cluster's percentile found among the
// ranks of its pixels' ratios (RatioOrder) by counting instead of sorting.
// Counts are integers, kept per thread and added up, so the result does not
// depend on how the pixels are split.
//
// Two routes, picked by the cluster count:
// - direct (up to kDirectClusters clusters): one count per label and
//   (maximum, range) pair, then per cluster a walk over the pairs in rank
//   order. A pixel costs one increment, with no rank lookup.
// - two digits (more clusters): ranks are below 65,536; the first count per
//   cluster is over their high byte, the second, over the pixels again, over
//   the low byte of the ranks in the high-byte bucket that holds the
//   percentile. Its tables are small for any cluster count.
#pragma once

#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>

#include "common/limits.h"
#include "separation/fast/buffer.h"
#include "separation/ratio_order.h"

namespace highlights::fast {

inline constexpr size_t kLabelSlots = kMaxClusters + 1;
inline constexpr size_t kDigitValues = 256;

// The most clusters the direct route takes: its work after the count (the
// slots' rows of 256 KB per label and thread added up, a walk over 65,536
// pairs each) grows with the labels, while the two digits cost about the
// same for any count (docs/performance.md has the measurements).
inline constexpr int32_t kDirectClusters = 8;

// Per thread, two-digit route: counts of the high byte of the rank, of the
// ratios that are gathered (range above meanMin) and of all ratios, then
// counts of the low byte; each indexed [label][digit].
struct RatioCountSlot {
  uint32_t gatheredHigh[kLabelSlots][kDigitValues];
  uint32_t allHigh[kLabelSlots][kDigitValues];
  uint32_t low[kLabelSlots][kDigitValues];
};

// Per thread, direct route: which labels' rows of pairCounts hold counts.
struct alignas(64) TouchedLabels {
  uint32_t labels = 0;  // bit k for label k
};

struct RatioCounts {
  Buffer<RatioCountSlot> slots;  // one per thread of the arena
  // Direct route: per thread, rows [label][pair] for labels 0 ..
  // kDirectClusters. Label 0's row takes the pixels without a label, so
  // that the count needs no test; it is never read nor cleared. The other
  // rows are zero outside a selection: its sums clear what they read.
  Buffer<uint32_t> pairCounts;
  Buffer<TouchedLabels> touched;  // one per thread
  // [label - 1][pair], all threads added up; the walk to a percentile
  // reads them in the order of pairsByRank.
  Buffer<uint32_t> clusterCounts;
  Buffer<uint16_t> pairsByRank;  // every pair, in increasing rank
  int slotCount = 0;
  int32_t clusterCount = 0;  // of the count under way, set by PrepareRatioCounts
};

// Makes the tables for `threads` threads, cleared and mapped.
bool AllocateRatioCounts(RatioCounts& counts, int threads);

// The count, which the nearest-centre pass can make as it goes:
// PrepareRatioCounts before it, then CountRatios for every piece of final
// labels (0 .. clusterCount), on any thread of the arena.
void PrepareRatioCounts(RatioCounts& counts, int32_t clusterCount);

// The count of one cluster made before the clustering is known, while the
// points are made: FirstClusterCounts gives the calling thread's row of
// label 1 (marked as in use), in which each pixel labelled 1 adds one at
// its pair, and whose 65,536 entries before it (label 0's row, which
// nothing reads) may take the other pixels. If the clustering ends with one
// cluster whose pixels are exactly those, UseFirstClusterCounts stands for
// PrepareRatioCounts and the count; otherwise PrepareRatioCounts clears the
// row.
uint32_t* FirstClusterCounts(RatioCounts& counts);
void UseFirstClusterCounts(RatioCounts& counts);
void CountRatios(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                 double meanMin, RatioCounts& counts);

// Where the count under way takes pixels by pair on the calling thread, for
// a kernel that counts them itself (see kernels::PairCounting): its row of
// label 0, the labels' rows after it, all marked as in use; null when the
// count goes by two digits.
uint32_t* PairRowsOfThread(RatioCounts& counts);

// Fills ratios[1 .. clusterCount] (the rest of the 256 entries 0): the
// percentile of each cluster's gathered ratios, or of all its ratios when it
// gathers none; 0 for a label no pixel carries. `labels` hold the final
// labels (0 .. clusterCount) of pixelCount pixels, `pairs` their (maximum,
// range) pairs. Runs its parallel parts in the calling arena. With
// `counted`, the count was made already.
void SelectClusterRatios(const uint8_t* labels, const uint16_t* pairs, size_t pixelCount,
                         int32_t clusterCount, double meanMin, double percentile,
                         RatioCounts& counts, double* ratios, bool counted = false);

}  // namespace highlights::fast
