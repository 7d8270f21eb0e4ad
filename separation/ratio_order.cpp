#include "separation/ratio_order.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "separation/intensity_ratio.h"

namespace highlights {
namespace {

// Computes the ratio of every pair and ranks them.
std::unique_ptr<RatioOrder> BuildRatioOrder() {
  auto order = std::make_unique<RatioOrder>();
  std::vector<double> ratioOfPair(kBytePairs);
  std::vector<uint16_t> pairsByRatio(kBytePairs);
  for (uint32_t pair = 0; pair < kBytePairs; ++pair)
    pairsByRatio[pair] = static_cast<uint16_t>(pair);
  for (uint32_t maximum = 0; maximum < 256; ++maximum) {
    for (uint32_t range = 0; range < 256; ++range) {
      ratioOfPair[BytePair(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range))] =
          IntensityRatio(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range));
    }
  }
  std::sort(pairsByRatio.begin(), pairsByRatio.end(),
            [&](uint16_t a, uint16_t b) { return ratioOfPair[a] < ratioOfPair[b]; });

  uint32_t rank = 0;
  for (uint32_t i = 0; i < kBytePairs; ++i) {
    const double ratio = ratioOfPair[pairsByRatio[i]];
    if (i > 0 && ratio > order->ratioOfRank[rank]) ++rank;
    order->ratioOfRank[rank] = ratio;
    order->rankOfPair[pairsByRatio[i]] = static_cast<uint16_t>(rank);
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
