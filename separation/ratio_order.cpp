#include "separation/ratio_order.h"

#include <tbb/parallel_sort.h>

#include <memory>
#include <vector>

#include "separation/intensity_ratio.h"

namespace highlights {
namespace {

struct PairRatio {
  double ratio;
  uint16_t pair;
};

// Computes the ratio of every pair and ranks them. Equal ratios share a
// rank, so the order the sort leaves them in does not matter; the sort runs
// on the threads of the calling arena.
std::unique_ptr<RatioOrder> BuildRatioOrder() {
  auto order = std::make_unique<RatioOrder>();
  std::vector<PairRatio> byRatio(kBytePairs);
  for (uint32_t maximum = 0; maximum < 256; ++maximum) {
    for (uint32_t range = 0; range < 256; ++range) {
      const uint32_t pair = BytePair(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range));
      byRatio[pair] = {IntensityRatio(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range)),
                       static_cast<uint16_t>(pair)};
    }
  }
  tbb::parallel_sort(byRatio.begin(), byRatio.end(),
                     [](const PairRatio& a, const PairRatio& b) { return a.ratio < b.ratio; });

  uint32_t rank = 0;
  for (uint32_t i = 0; i < kBytePairs; ++i) {
    const double ratio = byRatio[i].ratio;
    if (i > 0 && ratio > order->ratioOfRank[rank]) ++rank;
    order->ratioOfRank[rank] = ratio;
    order->rankOfPair[byRatio[i].pair] = static_cast<uint16_t>(rank);
  }
  order->rankCount = rank + 1;
  return order;
}

}  // namespace

const RatioOrder& SharedRatioOrder() {
  static const std::unique_ptr<const RatioOrder> order = BuildRatioOrder();
  return *order;
}

}  // namespace highlights
