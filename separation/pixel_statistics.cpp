#include "separation/pixel_statistics.h"

#include <algorithm>

double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane) {
  double minSum = 0.0;
  for (size_t p = 0; p < pixelCount; ++p) {
    const uint8_t* rgb = inputSamples + 3 * p;
    const uint8_t mn = std::min({rgb[0], rgb[1], rgb[2]});
    const uint8_t mx = std::max({rgb[0], rgb[1], rgb[2]});
    minPlane[p] = mn;
    maxPlane[p] = mx;
    rangePlane[p] = static_cast<uint8_t>(mx - mn);
    minSum += mn;
  }
  // An empty image has no highlight pixels; 0 keeps the mean finite.
  return pixelCount == 0 ? 0.0 : minSum / static_cast<double>(pixelCount);
}

void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  ChromaPoint* chromaPoints) {
  for (size_t p = 0; p < pixelCount; ++p) {
    const uint8_t mn = minPlane[p];
    const bool highlight = mn > meanMin;
    maskPlane[p] = highlight ? 1 : 0;
    if (!highlight) continue;
    // Lower the three samples so that their minimum becomes meanMin.
    const uint8_t* rgb = inputSamples + 3 * p;
    const double shift = meanMin - mn;
    const double a0 = rgb[0] + shift;
    const double a1 = rgb[1] + shift;
    const double a2 = rgb[2] + shift;
    const double total = a2 + (a1 + a0);
    const double c0 = a0 / total;
    const double c1 = a1 / total;
    const double c2 = (1.0 - c0) - c1;
    chromaPoints[p].minChroma = std::min({c0, c1, c2});
    chromaPoints[p].maxChroma = std::max({c0, c1, c2});
  }
}
