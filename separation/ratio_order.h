// RatioOrder: every (maximum, range) byte pair ranked by its intensity ratio.
//
// A pixel's ratio, max / (range + 1e-10), depends on its two bytes alone, so
// it takes at most 65,536 values. With the values ranked once, the ratio
// stage finds a cluster's percentile by counting its pixels per rank instead
// of sorting their ratios. The ranking is a constant of the algorithm, the
// same for every image: it is computed once, on first use, and never
// changes afterwards.
#pragma once

#include <cstdint>

namespace highlights {

inline constexpr uint32_t kBytePairs = 65536;

// The index of a pair in the tables, and its two bytes.
inline uint32_t BytePair(uint8_t maximum, uint8_t range) {
  return static_cast<uint32_t>(maximum) << 8 | range;
}
inline uint8_t Maximum(uint32_t pair) { return static_cast<uint8_t>(pair >> 8); }
inline uint8_t Range(uint32_t pair) { return static_cast<uint8_t>(pair); }

struct RatioOrder {
  uint16_t rankOfPair[kBytePairs];  // the rank of each pair's ratio; equal ratios share one
  double ratioOfRank[kBytePairs];   // rankCount ratios, strictly increasing
  uint32_t rankCount;
};

// The ranking of all pairs, built on the first call (thread-safe) and shared
// by every pass after it.
const RatioOrder& SharedRatioOrder();

}  // namespace highlights
