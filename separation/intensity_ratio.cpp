#include "separation/intensity_ratio.h"

#include <cmath>
#include <cstdlib>

namespace {

// Rounding half away from zero, kept in double so that values far outside
// any integer type (a ratio can reach 255 / 1e-10) stay well defined.
double RoundHalfAway(double value) {
  return value > 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

double IntensityRatio(uint8_t maximum, uint8_t range) {
  return maximum / (range + 1e-10);
}

// The percentile's index among `count` sorted ratios, kept inside them.
size_t PercentileIndex(size_t count, double percentile) {
  const double index = RoundHalfAway(static_cast<double>(count) * percentile);
  if (!(index > 0)) return 0;
  if (index >= static_cast<double>(count)) return count - 1;
  return static_cast<size_t>(index);
}

}  // namespace

int CompareDoubles(const void* first, const void* second) {
  const double a = *static_cast<const double*>(first);
  const double b = *static_cast<const double*>(second);
  if (a > b) return 1;
  if (a == b) return 0;
  return -1;
}

void ComputeClusterRatios(const uint8_t* labelPlane, const uint8_t* maxPlane,
                          const uint8_t* rangePlane, double meanMin, int32_t clusterCount,
                          double percentile, size_t pixelCount, double* clusterRatios,
                          double* ratioPlane) {
  for (int32_t k = 1; k <= clusterCount; ++k) {
    size_t count = 0;
    for (size_t p = 0; p < pixelCount; ++p) {
      if (labelPlane[p] == k && rangePlane[p] > meanMin) {
        clusterRatios[count++] = IntensityRatio(maxPlane[p], rangePlane[p]);
      }
    }
    // A cluster none of whose pixels has a range above meanMin takes its
    // ratio from all of its pixels instead.
    if (count == 0) {
      for (size_t p = 0; p < pixelCount; ++p) {
        if (labelPlane[p] == k) clusterRatios[count++] = IntensityRatio(maxPlane[p], rangePlane[p]);
      }
    }
    if (count == 0) continue;  // a label that no pixel carries
    std::qsort(clusterRatios, count, sizeof(double), CompareDoubles);
    const double ratio = clusterRatios[PercentileIndex(count, percentile)];
    for (size_t p = 0; p < pixelCount; ++p) {
      if (labelPlane[p] == k) ratioPlane[p] = ratio;
    }
  }
}

void ReconstructHighlights(const uint8_t* inputSamples, const uint8_t* maxPlane,
                           const uint8_t* rangePlane, const uint8_t* maskPlane,
                           const double* ratioPlane, size_t pixelCount, uint8_t* specularPlane,
                           uint8_t* diffuseSamples) {
  for (size_t p = 0; p < pixelCount; ++p) {
    if (maskPlane[p] != 1) continue;
    const double s = maxPlane[p] - rangePlane[p] * ratioPlane[p];
    const double rounded = RoundHalfAway(s);
    // s never exceeds the maximum sample, so a positive value fits a byte.
    const int specular = rounded > 0 ? static_cast<int>(rounded) : 0;
    specularPlane[p] = static_cast<uint8_t>(specular);
    for (int c = 0; c < 3; ++c) {
      const int diff = inputSamples[3 * p + c] - specular;
      diffuseSamples[3 * p + c] = static_cast<uint8_t>(diff < 0 ? 0 : (diff > 255 ? 255 : diff));
    }
  }
}
