// ChromaPoint: a highlight pixel's place in the plane of chromaticities.
#pragma once

#include <cmath>

namespace highlights {

struct ChromaPoint {
  double minChroma;  // smallest of the pixel's three chromaticities
  double maxChroma;  // largest of them
};

// The city-block (L1) distance of two points, in this order of operations;
// the clustering compares exactly this value with its threshold.
inline double CityBlockDistance(double aMin, double aMax, double bMin, double bMax) {
  return std::fabs(aMin - bMin) + std::fabs(aMax - bMax);
}
inline double CityBlockDistance(const ChromaPoint& a, const ChromaPoint& b) {
  return CityBlockDistance(a.minChroma, a.maxChroma, b.minChroma, b.maxChroma);
}

}  // namespace highlights
