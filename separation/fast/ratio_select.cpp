#include "separation/fast/ratio_select.h"

#include <cstring>

#include "separation/byte_threshold.h"
#include "separation/fast/parallel.h"
#include "separation/intensity_ratio.h"
#include "separation/ratio_order.h"

namespace highlights::fast {
namespace {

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

}  // namespace

bool AllocateRatioCounts(RatioCounts& counts, int threads) {
  counts.slotCount = 0;
  if (!AllocateBuffer(counts.slots, static_cast<size_t>(threads))) return false;
  counts.slotCount = threads;
  std::memset(counts.slots.get(), 0, sizeof(RatioCountSlot) * static_cast<size_t>(threads));
  return true;
}

void ClearHighCounts(RatioCounts& counts, int32_t clusterCount) {
  ClearSlots(counts, clusterCount, true);
}

void CountHighDigits(const uint8_t* labels, const uint16_t* pairs, size_t begin, size_t end,
                     double meanMin, RatioCounts& counts) {
  const uint16_t* const rankOfPair = SharedRatioOrder().rankOfPair;
  const int gatherAbove = ByteThreshold(meanMin);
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
    gathered += (pairs[p] & 0xFF) > gatherAbove ? 1 : 0;
  }
  slot.allHigh[key >> 8][key & 0xFF] += all;
  slot.gatheredHigh[key >> 8][key & 0xFF] += gathered;
}

void SelectClusterRatios(const uint8_t* labels, const uint16_t* pairs, size_t pixelCount,
                         int32_t clusterCount, double meanMin, double percentile,
                         RatioCounts& counts, double* ratios, bool highDigitsCounted) {
  const RatioOrder& order = SharedRatioOrder();
  const uint16_t* const rankOfPair = order.rankOfPair;
  // A range, a whole number, lies above meanMin exactly when above this byte.
  const int gatherAbove = ByteThreshold(meanMin);
  for (int k = 0; k < 256; ++k) ratios[k] = 0.0;

  if (!highDigitsCounted) {
    ClearHighCounts(counts, clusterCount);
    ForEachPiece(pixelCount, kPixelsPerPiece, [&](size_t begin, size_t end) {
      CountHighDigits(labels, pairs, begin, end, meanMin, counts);
    });
  }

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
          label != 0 && (w.fromAll || (pairs[p] & 0xFF) > gatherAbove) && (rank >> 8) == w.high;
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

}  // namespace highlights::fast
