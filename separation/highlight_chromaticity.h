// Stage 2, mask and chromaticity: which pixels are highlight pixels, and the
// chromaticity point of each of them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "separation/chroma_point.h"

namespace highlights {

// A highlight pixel's minimum lies strictly above the mean of the minima.
inline bool IsHighlight(uint8_t minimum, double meanMin) { return minimum > meanMin; }

// The point of a highlight pixel with samples r, g, b and minimum `minimum`:
// the samples lowered by meanMin - minimum, so that their minimum becomes
// meanMin, each over their total a2 + (a1 + a0); blue's chromaticity is the
// remainder (1 - c0) - c1. The point keeps the smallest and the largest of
// the three. Every operation is a double operation in exactly this order.
inline ChromaPoint ChromaPointOf(uint8_t r, uint8_t g, uint8_t b, uint8_t minimum, double meanMin) {
  const double shift = meanMin - minimum;
  const double a0 = r + shift;
  const double a1 = g + shift;
  const double a2 = b + shift;
  const double total = a2 + (a1 + a0);
  const double c0 = a0 / total;
  const double c1 = a1 / total;
  const double c2 = (1.0 - c0) - c1;
  return {std::min({c0, c1, c2}), std::max({c0, c1, c2})};
}

}  // namespace highlights
