#include "separation/ratio_order.h"

#include <algorithm>

#include "separation/intensity_ratio.h"

bool BuildRatioOrder(RatioOrder& order) {
  order = RatioOrder{};
  Plane<double> ratioOfPair;
  Plane<uint16_t> pairsByRatio;
  if (!AllocatePlane(ratioOfPair, kBytePairs) || !AllocatePlane(pairsByRatio, kBytePairs) ||
      !AllocatePlane(order.rankOfPair, kBytePairs) || !AllocatePlane(order.ratioOfRank, kBytePairs)) {
    order = RatioOrder{};
    return false;
  }
  for (uint32_t maximum = 0; maximum < 256; ++maximum) {
    for (uint32_t range = 0; range < 256; ++range) {
      ratioOfPair[BytePair(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range))] =
          IntensityRatio(static_cast<uint8_t>(maximum), static_cast<uint8_t>(range));
    }
  }
  for (uint32_t pair = 0; pair < kBytePairs; ++pair) pairsByRatio[pair] = static_cast<uint16_t>(pair);
  std::sort(pairsByRatio.get(), pairsByRatio.get() + kBytePairs,
            [&](uint16_t a, uint16_t b) { return ratioOfPair[a] < ratioOfPair[b]; });

  uint32_t rank = 0;
  for (uint32_t i = 0; i < kBytePairs; ++i) {
    const double ratio = ratioOfPair[pairsByRatio[i]];
    if (i > 0 && ratio > order.ratioOfRank[rank]) ++rank;
    order.ratioOfRank[rank] = ratio;
    order.rankOfPair[pairsByRatio[i]] = static_cast<uint16_t>(rank);
  }
  order.rankCount = rank + 1;
  return true;
}
