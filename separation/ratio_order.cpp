#include "separation/ratio_order.h"

#include <bit>
#include <memory>
#include <utility>
#include <vector>

#include "separation/intensity_ratio.h"

namespace highlights {
namespace {

struct PairRatio {
  double ratio;
  uint16_t pair;
};

// Sorts by ratio, least significant 16 bits of its pattern first. The
// ratios are never negative and never NaN, so their bit patterns, read as
// unsigned integers, are in the same order as the ratios themselves.
void SortByRatio(std::vector<PairRatio>& pairs) {
  constexpr int kDigitBits = 16;
  std::vector<PairRatio> other(pairs.size());
  for (int shift = 0; shift < 64; shift += kDigitBits) {
    const auto digit = [shift](const PairRatio& p) {
      return static_cast<size_t>(std::bit_cast<uint64_t>(p.ratio) >> shift & 0xFFFF);
    };
    std::vector<size_t> start(size_t{1} << kDigitBits, 0);
    for (const PairRatio& p : pairs) ++start[digit(p)];
    size_t total = 0;
    for (size_t& s : start) total += std::exchange(s, total);
    for (const PairRatio& p : pairs) other[start[digit(p)]++] = p;
    pairs.swap(other);
  }
}

// Computes the ratio of every pair and ranks them; equal ratios share a
// rank.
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
  SortByRatio(byRatio);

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
