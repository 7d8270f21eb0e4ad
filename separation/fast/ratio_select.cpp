#include "separation/fast/ratio_select.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "separation/byte_threshold.h"
#include "separation/fast/label_lines.h"
#include "separation/intensity_ratio.h"
#include "separation/parallel.h"

namespace highlights::fast {
namespace {

bool Direct(int32_t clusterCount) { return clusterCount <= kDirectClusters; }

// ---- The direct route ----

constexpr size_t kPairRows = kDirectClusters + 1;  // label 0 included

// The adding up of the slots goes by chunks of pairs, kPairChunks per
// cluster, so that one or two clusters still keep every thread busy.
constexpr uint32_t kPairChunks = 16;
constexpr uint32_t kPairsPerChunk = kBytePairs / kPairChunks;

uint32_t* PairRow(const RatioCounts& counts, int slot, int32_t label) {
  return counts.pairCounts.get() +
         (static_cast<size_t>(slot) * kPairRows + static_cast<size_t>(label)) * kBytePairs;
}

uint32_t* ClusterRow(const RatioCounts& counts, int32_t label) {
  return counts.clusterCounts.get() + static_cast<size_t>(label - 1) * kBytePairs;
}

// Whether 8 pixels share their label, and, unless it is 0, their pair.
bool OneCounterForEight(const uint8_t* labels, const uint16_t* pairs) {
  uint64_t labelBytes, pairWords[2];
  std::memcpy(&labelBytes, labels, sizeof labelBytes);
  if (labelBytes != (labelBytes & 0xFF) * 0x0101010101010101u) return false;
  if (labelBytes == 0) return true;
  std::memcpy(pairWords, pairs, sizeof pairWords);
  return pairWords[0] == (pairWords[0] & 0xFFFF) * 0x0001000100010001u &&
         pairWords[1] == pairWords[0];
}

// Each pixel adds one to its label's row at its pair; those without a label
// add to row 0, which nothing reads, rather than take a branch (at whatever
// pair their entry holds: only highlight pixels' pairs are written).
// Neighbouring pixels often share their counter (a flat background, a
// blown-out highlight), and one addition after another to one counter would
// each wait for the last through memory: 8 pixels that share it add 8 at once,
// or nothing without a label.
void CountPairs(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                RatioCounts& counts) {
  const int slot = ThreadSlot();
  uint32_t* const rows = PairRow(counts, slot, 0);
  uint32_t seen = 0;
  const auto countOne = [&](size_t p) {
    const uint32_t label = labels[p];  // at most kDirectClusters on this route
    rows[label * kBytePairs + pairs[p]] += 1;
    seen |= 1u << label;
  };
  size_t p = begin;
  for (; p + 8 <= end; p += 8) {
    // A line of labels without one counts nothing.
    if (EmptyLineAt(labels + begin, p - begin, end - begin, 0xFF)) {
      p += kLineLabels - 8;
      continue;
    }
    if (OneCounterForEight(labels + p, pairs + p)) {
      const uint32_t label = labels[p];
      if (label != 0) rows[label * kBytePairs + pairs[p]] += 8;
      seen |= 1u << label;
      continue;
    }
    for (size_t q = p; q < p + 8; ++q) countOne(q);
  }
  for (; p < end; ++p) countOne(p);
  counts.touched[slot].labels |= seen;
}

// The pixels of one cluster in a chunk of pairs: gathered ones and all.
struct ChunkTotals {
  uint64_t gathered = 0;
  uint64_t all = 0;
};

// Adds the slots' rows up, clearing each row read, into the cluster's counts
// by pair, and totals the chunks. Integer sums: the same for any split. The
// separation takes fewer than 2^32 / 3 pixels, so every sum fits in 32 bits.
void AddUpPairCounts(RatioCounts& counts, int32_t clusterCount, int gatherAbove,
                     ChunkTotals (&totals)[kDirectClusters + 1][kPairChunks]) {
  constexpr uint32_t kPairsPerBlock = 256;  // one maximum: the range is the pair's low byte
  ParallelFor(static_cast<uint32_t>(clusterCount) * kPairChunks, [&](uint32_t task) {
    const int32_t label = static_cast<int32_t>(1 + task / kPairChunks);
    const uint32_t chunk = task % kPairChunks;
    uint32_t* const byPair = ClusterRow(counts, label);
    // The totals are kept in registers: through `totals`, every addition
    // would wait for the store before it.
    uint64_t all = 0, gathered = 0;
    for (uint32_t first = chunk * kPairsPerChunk; first < (chunk + 1) * kPairsPerChunk;
         first += kPairsPerBlock) {
      uint32_t* const sum = byPair + first;
      std::memset(sum, 0, kPairsPerBlock * sizeof(uint32_t));
      for (int s = 0; s < counts.slotCount; ++s) {
        if ((counts.touched[s].labels >> label & 1) == 0) continue;
        uint32_t* const row = PairRow(counts, s, label) + first;
        for (uint32_t i = 0; i < kPairsPerBlock; ++i) sum[i] += row[i];
        std::memset(row, 0, kPairsPerBlock * sizeof(uint32_t));
      }
      for (uint32_t range = 0; range < kPairsPerBlock; ++range) {
        all += sum[range];
        gathered += static_cast<int>(range) > gatherAbove ? sum[range] : 0;
      }
    }
    totals[label][chunk] = {gathered, all};
  });
  for (int s = 0; s < counts.slotCount; ++s) counts.touched[s].labels = 0;
}

void SelectFromPairCounts(int32_t clusterCount, int gatherAbove, double percentile,
                          RatioCounts& counts, double* ratios) {
  const RatioOrder& order = SharedRatioOrder();
  ChunkTotals totals[kDirectClusters + 1][kPairChunks] = {};
  AddUpPairCounts(counts, clusterCount, gatherAbove, totals);
  ParallelFor(clusterCount, [&](int32_t i) {
    const int32_t k = i + 1;
    uint64_t gathered = 0, all = 0;
    for (const ChunkTotals& t : totals[k]) {
      gathered += t.gathered;
      all += t.all;
    }
    // A cluster none of whose pixels has a range above meanMin takes its
    // ratio from all of its pixels instead.
    const bool fromAll = gathered == 0;
    const uint64_t total = fromAll ? all : gathered;
    if (total == 0) return;  // a label no pixel carries
    const uint64_t index = PercentileIndex(total, percentile);
    const uint32_t* const byPair = ClusterRow(counts, k);
    uint64_t seen = 0;
    for (uint32_t i = 0; i < kBytePairs; ++i) {
      // Gathered or not alternates at random along the ranks: no branch.
      // The counts are read in rank order where they lie by pair: loads
      // that do not wait on each other, where putting them in rank order
      // first took a store to a random place for every pair.
      const uint32_t pair = counts.pairsByRank[i];
      seen += fromAll || Range(pair) > gatherAbove ? byPair[pair] : 0;
      if (seen > index) {
        ratios[k] = order.ratioOfRank[order.rankOfPair[pair]];
        return;
      }
    }
  });
}

// ---- The two-digit route ----

// Where a cluster's percentile lies: which counts it is taken from, the
// high byte of its rank, and its index among the ranks of that byte.
struct Percentile {
  bool fromAll = false;  // no ratio of the cluster is gathered
  bool any = false;      // some pixel carries the label
  uint32_t high = 0;
  uint32_t indexInHigh = 0;
};

void ClearSlots(RatioCounts& counts, int32_t clusterCount, bool high) {
  const size_t bytes = static_cast<size_t>(clusterCount + 1) * kDigitValues * sizeof(uint32_t);
  for (int s = 0; s < counts.slotCount; ++s) {
    RatioCountSlot& slot = counts.slots[s];
    if (high) {
      std::memset(slot.gatheredHigh, 0, bytes);
      std::memset(slot.allHigh, 0, bytes);
    } else {
      std::memset(slot.low, 0, bytes);
    }
  }
}

// The sum over all slots of one counter table's row for `label`.
void AddSlots(const RatioCounts& counts,
              uint32_t (RatioCountSlot::*table)[kLabelSlots][kDigitValues], int32_t label,
              uint64_t (&sum)[kDigitValues]) {
  std::memset(sum, 0, sizeof sum);
  for (int s = 0; s < counts.slotCount; ++s) {
    const uint32_t* row = (counts.slots[s].*table)[label];
    for (size_t d = 0; d < kDigitValues; ++d) sum[d] += row[d];
  }
}

// The digit at which the running total of `sum` passes `index`, and the
// index within it.
void FindDigit(const uint64_t (&sum)[kDigitValues], uint64_t index, uint32_t& digit,
               uint32_t& indexInDigit) {
  uint64_t seen = 0;
  for (uint32_t d = 0; d < kDigitValues; ++d) {
    if (seen + sum[d] > index) {
      digit = d;
      indexInDigit = static_cast<uint32_t>(index - seen);
      return;
    }
    seen += sum[d];
  }
  digit = kDigitValues - 1;  // not reached for an index below the total
  indexInDigit = 0;
}

void CountHighDigits(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                     int gatherAbove, RatioCounts& counts) {
  const uint16_t* const rankOfPair = SharedRatioOrder().rankOfPair;
  RatioCountSlot& slot = counts.slots[ThreadSlot()];
  // Neighbouring pixels mostly fall into the same counter: the count of the
  // current one is kept in registers until the counter changes.
  uint32_t key = 0, all = 0, gathered = 0;
  for (size_t p = begin; p < end; ++p) {
    // Pixels without a label all fall into the one counter of label 0,
    // which nothing reads, so that their runs stay long.
    const uint32_t label = labels[p];
    const uint32_t pixelKey = label == 0 ? 0 : label << 8 | rankOfPair[pairs[p]] >> 8;
    if (pixelKey != key) {
      slot.allHigh[key >> 8][key & 0xFF] += all;
      slot.gatheredHigh[key >> 8][key & 0xFF] += gathered;
      key = pixelKey;
      all = gathered = 0;
    }
    all += 1;
    gathered += Range(pairs[p]) > gatherAbove ? 1 : 0;
  }
  slot.allHigh[key >> 8][key & 0xFF] += all;
  slot.gatheredHigh[key >> 8][key & 0xFF] += gathered;
}

// The second count, over the pixels again, and the ratios from both.
void SelectByTwoDigits(const uint8_t* labels, const uint16_t* pairs, size_t pixelCount,
                       int32_t clusterCount, int gatherAbove, double percentile,
                       RatioCounts& counts, double* ratios) {
  const RatioOrder& order = SharedRatioOrder();
  const uint16_t* const rankOfPair = order.rankOfPair;
  Percentile where[kLabelSlots];
  for (int32_t k = 1; k <= clusterCount; ++k) {
    uint64_t sum[kDigitValues];
    AddSlots(counts, &RatioCountSlot::gatheredHigh, k, sum);
    uint64_t total = 0;
    for (uint64_t c : sum) total += c;
    if (total == 0) {
      // A cluster none of whose pixels has a range above meanMin takes its
      // ratio from all of its pixels instead.
      where[k].fromAll = true;
      AddSlots(counts, &RatioCountSlot::allHigh, k, sum);
      for (uint64_t c : sum) total += c;
    }
    if (total == 0) continue;  // a label no pixel carries
    where[k].any = true;
    FindDigit(sum, PercentileIndex(total, percentile), where[k].high, where[k].indexInHigh);
  }

  ClearSlots(counts, clusterCount, false);
  ForEachPiece(pixelCount, kPixelsPerPiece, [&](size_t begin, size_t end) {
    RatioCountSlot& slot = counts.slots[ThreadSlot()];
    // Few pixels fall into the buckets that hold the percentiles: only
    // theirs are counted, along runs of one counter.
    uint32_t key = 0, run = 0;
    for (size_t p = begin; p < end; ++p) {
      const uint8_t label = labels[p];
      const Percentile& w = where[label];
      const uint32_t rank = rankOfPair[pairs[p]];
      const bool counted =
          label != 0 && (w.fromAll || Range(pairs[p]) > gatherAbove) && (rank >> 8) == w.high;
      if (!counted) continue;
      const uint32_t pixelKey = static_cast<uint32_t>(label) << 8 | (rank & 0xFF);
      if (pixelKey != key) {
        slot.low[key >> 8][key & 0xFF] += run;
        key = pixelKey;
        run = 0;
      }
      ++run;
    }
    slot.low[key >> 8][key & 0xFF] += run;
  });

  for (int32_t k = 1; k <= clusterCount; ++k) {
    if (!where[k].any) continue;
    uint64_t sum[kDigitValues];
    AddSlots(counts, &RatioCountSlot::low, k, sum);
    uint32_t low = 0, ignored = 0;
    FindDigit(sum, where[k].indexInHigh, low, ignored);
    ratios[k] = order.ratioOfRank[where[k].high << 8 | low];
  }
}

}  // namespace

bool AllocateRatioCounts(RatioCounts& counts, int threads) {
  counts.slotCount = 0;
  const size_t slots = static_cast<size_t>(threads);
  if (!AllocateBuffer(counts.slots, slots) ||
      !AllocateBuffer(counts.pairCounts, slots * kPairRows * kBytePairs) ||
      !AllocateBuffer(counts.touched, slots) ||
      !AllocateBuffer(counts.clusterCounts, size_t{kDirectClusters} * kBytePairs) ||
      !AllocateBuffer(counts.pairsByRank, kBytePairs)) {
    return false;
  }
  counts.slotCount = threads;
  // Cleared here, which also maps every page before the pass.
  std::memset(counts.slots.get(), 0, sizeof(RatioCountSlot) * slots);
  std::memset(counts.pairCounts.get(), 0, sizeof(uint32_t) * slots * kPairRows * kBytePairs);
  std::fill(counts.touched.get(), counts.touched.get() + slots, TouchedLabels{});
  std::memset(counts.clusterCounts.get(), 0,
              sizeof(uint32_t) * size_t{kDirectClusters} * kBytePairs);
  // The pairs sorted by rank, by counting: how many pairs each rank has,
  // then each pair placed after the pairs of the ranks below its own.
  const RatioOrder& order = SharedRatioOrder();
  std::vector<uint32_t> next(kBytePairs + 1, 0);
  for (uint32_t pair = 0; pair < kBytePairs; ++pair) ++next[order.rankOfPair[pair] + 1];
  for (uint32_t rank = 1; rank <= kBytePairs; ++rank) next[rank] += next[rank - 1];
  for (uint32_t pair = 0; pair < kBytePairs; ++pair) {
    counts.pairsByRank[next[order.rankOfPair[pair]]++] = static_cast<uint16_t>(pair);
  }
  return true;
}

void PrepareRatioCounts(RatioCounts& counts, int32_t clusterCount) {
  counts.clusterCount = clusterCount;
  if (!Direct(clusterCount)) {
    ClearSlots(counts, clusterCount, true);
    return;
  }
  // The rows are clear unless a count was left without its selection.
  for (int s = 0; s < counts.slotCount; ++s) {
    for (int32_t label = 1; label <= kDirectClusters; ++label) {
      if ((counts.touched[s].labels >> label & 1) != 0) {
        std::memset(PairRow(counts, s, label), 0, kBytePairs * sizeof(uint32_t));
      }
    }
    counts.touched[s].labels = 0;
  }
}

uint32_t* FirstClusterCounts(RatioCounts& counts) {
  const int slot = ThreadSlot();
  counts.touched[slot].labels |= 1u << 1;
  return PairRow(counts, slot, 1);
}

void UseFirstClusterCounts(RatioCounts& counts) { counts.clusterCount = 1; }

uint32_t* PairRowsOfThread(RatioCounts& counts) {
  if (!Direct(counts.clusterCount)) return nullptr;
  const int slot = ThreadSlot();
  counts.touched[slot].labels |= ((2u << counts.clusterCount) - 1) & ~1u;
  return PairRow(counts, slot, 0);
}

void CountRatios(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                 double meanMin, RatioCounts& counts) {
  if (Direct(counts.clusterCount)) {
    CountPairs(labels, pairs, begin, end, counts);
  } else {
    CountHighDigits(labels, pairs, begin, end, ByteThreshold(meanMin), counts);
  }
}

void SelectClusterRatios(const uint8_t* labels, const uint16_t* pairs, size_t pixelCount,
                         int32_t clusterCount, double meanMin, double percentile,
                         RatioCounts& counts, double* ratios, bool counted) {
  // A range, a whole number, lies above meanMin exactly when above this byte.
  const int gatherAbove = ByteThreshold(meanMin);
  for (int k = 0; k < 256; ++k) ratios[k] = 0.0;
  if (!counted) {
    PrepareRatioCounts(counts, clusterCount);
    ForEachPiece(pixelCount, kPixelsPerPiece, [&](size_t begin, size_t end) {
      CountRatios(labels, pairs, begin, end, meanMin, counts);
    });
  }
  if (Direct(clusterCount)) {
    SelectFromPairCounts(clusterCount, gatherAbove, percentile, counts, ratios);
  } else {
    SelectByTwoDigits(labels, pairs, pixelCount, clusterCount, gatherAbove, percentile, counts,
                      ratios);
  }
}

}  // namespace highlights::fast
