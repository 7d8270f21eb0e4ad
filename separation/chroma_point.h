// ChromaPoint: a highlight pixel's place in the plane of chromaticities.
#pragma once

#include <cmath>

struct ChromaPoint {
  double minChroma;  // smallest of the pixel's three chromaticities
  double maxChroma;  // largest of them
};

// The city-block (L1) distance of two points, in this order of operations;
// the clustering compares exactly this value with its threshold.
inline double CityBlockDistance(const ChromaPoint& a, const ChromaPoint& b) {
  return std::fabs(a.minChroma - b.minChroma) + std::fabs(a.maxChroma - b.maxChroma);
}
