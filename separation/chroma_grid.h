// Grids over the chromaticity plane, for finding the points near a point
// without visiting all of them.
#pragma once

#include <algorithm>

#include "separation/chroma_bounds.h"

// Whether a box allows the grids' rounding arguments: every point finite and
// of the size chromaticities have (they lie between 0 and 1), so that the
// rounding of any coordinate, distance or cell position stays below 1e-13.
inline bool BoundsSuitForGrid(const ChromaBounds& bounds) {
  constexpr double kLimit = 4.0;
  return bounds.finite && bounds.minChromaLow >= -kLimit && bounds.minChromaHigh <= kLimit &&
         bounds.maxChromaLow >= -kLimit && bounds.maxChromaHigh <= kLimit;
}

// The cell, 0 .. cells - 1, of an offset from the grid's origin measured in
// cells. Values outside (and not-a-number) go to the nearest end, so the
// conversion to int is always defined; it is monotonic in the offset.
inline int CellIndex(double offsetInCells, int cells) {
  if (!(offsetInCells >= 0.0)) return 0;
  if (offsetInCells >= cells) return cells - 1;
  return std::min(cells - 1, static_cast<int>(offsetInCells));
}
