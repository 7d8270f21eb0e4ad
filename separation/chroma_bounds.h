// ChromaBounds: the box around a set of chromaticity points.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "separation/chroma_point.h"

struct ChromaBounds {
  double minChromaLow = 0.0;
  double minChromaHigh = 0.0;
  double maxChromaLow = 0.0;
  double maxChromaHigh = 0.0;
  // Every point finite; otherwise the box says nothing about the points that
  // are not, and nothing may be concluded from it.
  bool finite = true;
};

// Grows the box one point at a time.
class ChromaBoundsTracker {
 public:
  void Add(const ChromaPoint& point) {
    minLow_ = std::min(minLow_, point.minChroma);
    minHigh_ = std::max(minHigh_, point.minChroma);
    maxLow_ = std::min(maxLow_, point.maxChroma);
    maxHigh_ = std::max(maxHigh_, point.maxChroma);
    finite_ = finite_ && std::isfinite(point.minChroma) && std::isfinite(point.maxChroma);
    empty_ = false;
  }

  // The box of the points added so far (all zero when there were none).
  ChromaBounds Bounds() const {
    if (empty_) return ChromaBounds{};
    return ChromaBounds{minLow_, minHigh_, maxLow_, maxHigh_, finite_};
  }

 private:
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double minLow_ = kInfinity, minHigh_ = -kInfinity, maxLow_ = kInfinity, maxHigh_ = -kInfinity;
  bool finite_ = true;
  bool empty_ = true;
};
