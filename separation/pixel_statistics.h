// Stage 1, statistics: the minimum, maximum and range of every pixel's three
// samples, and the mean of the minima over the whole image (meanMin).
//
// The sum of the minima is a whole number of at most 255 x N, far below
// 2^53 for any image the run accepts, so it is kept as one exact integer,
// however the pixels are split among threads, and divided once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace highlights {

inline uint8_t MinimumOf(uint8_t r, uint8_t g, uint8_t b) { return std::min(std::min(r, g), b); }
inline uint8_t MaximumOf(uint8_t r, uint8_t g, uint8_t b) { return std::max(std::max(r, g), b); }

// meanMin: the exact sum of all minima over the pixel count; 0 for an empty
// image (which has no highlight pixel).
inline double MeanOfMinima(uint64_t minSum, size_t pixelCount) {
  if (pixelCount == 0) return 0.0;
  return static_cast<double>(minSum) / static_cast<double>(pixelCount);
}

}  // namespace highlights
