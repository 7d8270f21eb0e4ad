#include "separation/intensity_ratio.h"

#include <cmath>
#include <cstring>

#include "separation/byte_threshold.h"

namespace {

// Rounding half away from zero, kept in double so that any product of a
// count and a percentile stays well defined.
double RoundHalfAway(double value) {
  return value > 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

// Counts the ratios of each cluster by rank, so that a cluster's sorted
// ratios are the ranks in increasing order, each as often as it was counted.
// Blocks of kRanksPerBlock ranks are counted too, so that finding a
// percentile reads a few hundred counters rather than all 65,536.
class RankCounts {
 public:
  explicit RankCounts(RatioScratch& scratch)
      : rankOfPair_(scratch.order->rankOfPair),
        ratioOfRank_(scratch.order->ratioOfRank),
        rankCount_(scratch.order->rankCount),
        counts_(scratch.rankCounts.get()),
        blocks_(scratch.blockCounts.get()) {}

  // Counts `times` ratios of the byte pair into cluster `label`.
  void Add(int32_t label, uint16_t pair, uint32_t times) {
    const uint32_t rank = rankOfPair_[pair];
    counts_[label * kBytePairs + rank] += times;
    blocks_[label * kRankBlocks + rank / kRanksPerBlock] += times;
  }

  // The value at `index` of the cluster's sorted ratios.
  double RatioAt(int32_t label, size_t index) const {
    const uint32_t* blocks = blocks_ + label * kRankBlocks;
    size_t seen = 0;
    uint32_t block = 0;
    while (block + 1 < kRankBlocks && seen + blocks[block] <= index) seen += blocks[block++];
    const uint32_t* counts = counts_ + label * kBytePairs;
    for (uint32_t rank = block * kRanksPerBlock; rank < rankCount_; ++rank) {
      seen += counts[rank];
      if (seen > index) return ratioOfRank_[rank];
    }
    return 0.0;  // not reached for an index below the cluster's count
  }

  // Sets back to 0 what Add counted for cluster `label` and this byte pair.
  void Clear(int32_t label, uint16_t pair) {
    const uint32_t rank = rankOfPair_[pair];
    counts_[label * kBytePairs + rank] = 0;
    blocks_[label * kRankBlocks + rank / kRanksPerBlock] = 0;
  }

 private:
  const uint16_t* const rankOfPair_;
  const double* const ratioOfRank_;
  const uint32_t rankCount_;
  uint32_t* const counts_;
  uint32_t* const blocks_;
};

// Counts the pixels of each label: neighbouring colours mostly share a label,
// so the count of the current label lives in a local until it changes.
class LabelCounter {
 public:
  explicit LabelCounter(uint32_t* counts) : counts_(counts) {}
  ~LabelCounter() { counts_[label_] += run_; }

  void Add(uint32_t label, uint32_t times) {
    if (label != label_) {
      counts_[label_] += run_;
      label_ = label;
      run_ = 0;
    }
    run_ += times;
  }

 private:
  uint32_t* const counts_;
  uint32_t label_ = 0;
  uint32_t run_ = 0;
};

}  // namespace

int CompareDoubles(const void* first, const void* second) {
  const double a = *static_cast<const double*>(first);
  const double b = *static_cast<const double*>(second);
  if (a > b) return 1;
  if (a == b) return 0;
  return -1;
}

size_t PercentileIndex(size_t count, double percentile) {
  const double index = RoundHalfAway(static_cast<double>(count) * percentile);
  if (!(index > 0)) return 0;
  if (index >= static_cast<double>(count)) return count - 1;
  return static_cast<size_t>(index);
}

bool AllocateRatioScratch(RatioScratch& scratch) {
  scratch = RatioScratch{};
  scratch.order = &SharedRatioOrder();
  if (!AllocatePlane(scratch.rankCounts, size_t{kMaxClusters + 1} * kBytePairs) ||
      !AllocatePlane(scratch.blockCounts, size_t{kMaxClusters + 1} * kRankBlocks)) {
    scratch = RatioScratch{};
    return false;
  }
  return true;
}

void ComputeClusterRatios(const HighlightList& highlights, double meanMin, int32_t clusterCount,
                          double percentile, RatioScratch& scratch, double* clusterRatios) {
  RankCounts counts(scratch);
  uint32_t gathered[kMaxClusters + 1] = {};
  uint32_t members[kMaxClusters + 1] = {};
  // A range, a whole number, lies above meanMin exactly when above this byte.
  const int gatherAbove = ByteThreshold(meanMin);
  const uint32_t* const pixels = highlights.colourPixels;
  const uint16_t* const pairs = highlights.pairs;
  const uint8_t* const labels = highlights.labels;

  // All clusters in one pass, a colour at a time (its pixels share their
  // bytes). A ratio that is not gathered is counted zero times, sparing a
  // branch.
  {
    LabelCounter memberCounter(members);
    LabelCounter gatheredCounter(gathered);
    for (size_t c = 0; c < highlights.colourCount; ++c) {
      const uint32_t k = labels[c];
      if (k < 1 || static_cast<int32_t>(k) > clusterCount) continue;
      const uint32_t gathers = Range(pairs[c]) > gatherAbove ? pixels[c] : 0;
      memberCounter.Add(k, pixels[c]);
      gatheredCounter.Add(k, gathers);
      counts.Add(static_cast<int32_t>(k), pairs[c], gathers);
    }
  }

  // A cluster none of whose pixels has a range above meanMin takes its ratio
  // from all of its pixels instead; a second pass serves those clusters.
  bool fallBack[kMaxClusters + 1] = {};
  bool anyFallBack = false;
  for (int32_t k = 1; k <= clusterCount; ++k) {
    fallBack[k] = gathered[k] == 0 && members[k] > 0;
    anyFallBack = anyFallBack || fallBack[k];
  }
  if (anyFallBack) {
    for (size_t c = 0; c < highlights.colourCount; ++c) {
      const int32_t k = labels[c];
      if (k < 1 || k > clusterCount || !fallBack[k]) continue;
      counts.Add(k, pairs[c], pixels[c]);
      gathered[k] += pixels[c];
    }
  }

  clusterRatios[0] = 0.0;
  for (int32_t k = 1; k <= kMaxClusters; ++k) {
    clusterRatios[k] = 0.0;
    if (k > clusterCount || gathered[k] == 0) continue;  // a label no pixel carries
    clusterRatios[k] = counts.RatioAt(k, PercentileIndex(gathered[k], percentile));
  }
  // Only the counters of the colours' own pairs were touched.
  for (size_t c = 0; c < highlights.colourCount; ++c) {
    const int32_t k = labels[c];
    if (k >= 1 && k <= clusterCount) counts.Clear(k, pairs[c]);
  }
}
