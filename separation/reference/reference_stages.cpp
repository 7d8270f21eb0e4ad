/*
 * Splits an image into a specular plane and diffuse samples, through steps that SeparateReference
 * runs in order. The mean of the pixel minima decides the highlight mask, masked pixels get
 * chromaticity points, and the points are grouped into clusters. Each cluster then gets one
 * intensity ratio, which fixes how much is taken off its pixels. The steps share planes indexed by
 * pixel number, where label 0 means no cluster, and each reads what earlier ones wrote.
 */
#include "separation/reference/reference_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/limits.h"
#include "separation/intensity_ratio.h"

namespace highlights::reference {
namespace {

double PointDistance(const ChromaPoint& a, const ChromaPoint& b) {
  return std::fabs(a.minChroma - b.minChroma) + std::fabs(a.maxChroma - b.maxChroma);
}

// Rounding half away from zero, kept in double so that values far outside
// any integer type (a ratio can reach 255 / 1e-10) stay well defined.
double RoundHalfAway(double value) {
  return value > 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

// The 1e-10 keeps a grey pixel, whose range is 0, from dividing by zero. Maximum 200 and range 80
// give about 2.5.
double IntensityRatio(uint8_t maximum, uint8_t range) { return maximum / (range + 1e-10); }

// The percentile's index among `count` sorted ratios, kept inside them.
size_t PercentileIndex(size_t count, double percentile) {
  // Four ratios and a percentile of 0.5 give index 2, the third smallest. A percentile of 1 gives
  // 4, which the upper check brings back to 3; the negated test also sends a NaN to index 0.
  const double index = RoundHalfAway(static_cast<double>(count) * percentile);
  if (!(index > 0)) return 0;
  if (index >= static_cast<double>(count)) return count - 1;
  return static_cast<size_t>(index);
}

}  // namespace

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
    // Strictly greater, so an image whose minima are all equal has no highlight. A highlight also
    // means that the mean is above 0, since a mean of 0 needs every minimum to be 0, and so total
    // below is positive.
    const bool highlight = mn > meanMin;
    maskPlane[p] = highlight ? 1 : 0;
    if (!highlight) continue;
    // Lower the three samples so that their minimum becomes meanMin.
    const uint8_t* rgb = inputSamples + 3 * p;
    // Samples 200, 150, 120 with meanMin 60 become 140, 90, 60. Their total is 290, so the point
    // is about (0.207, 0.483).
    const double shift = meanMin - mn;
    const double a0 = rgb[0] + shift;
    const double a1 = rgb[1] + shift;
    const double a2 = rgb[2] + shift;
    // The order of this sum, and taking c2 from 1 instead of dividing a2, decide the last bits of
    // the result. A rewrite that is equal only on paper can change labels.
    const double total = a2 + (a1 + a0);
    const double c0 = a0 / total;
    const double c1 = a1 / total;
    const double c2 = (1.0 - c0) - c1;
    chromaPoints[p].minChroma = std::min({c0, c1, c2});
    chromaPoints[p].maxChroma = std::max({c0, c1, c2});
  }
}

// Groups pixels greedily around leaders, averages each group into a centre, then moves every
// highlight pixel to its nearest centre, once, without recomputing the centres. Returns the number
// of groups, 0 for an empty size, or -1 for more than kMaxClusters.
int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold, ClusterTrace* trace) {
  if (width <= 0 || height <= 0) return 0;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::memset(labelPlane, 0, n);
  std::vector<uint8_t> groupedPlane(n, 0);
  ChromaPoint clusterCentres[kMaxClusters + 1] = {};
  int32_t memberCounts[kMaxClusters + 1] = {};

  int32_t clusterCount = 0;
  for (size_t i = 0; i < n; ++i) {
    if (groupedPlane[i] != 0 || maskPlane[i] != 1) continue;
    ++clusterCount;
    const ChromaPoint leader = chromaPoints[i];
    // Starting at i lets the leader take its own label, as its distance 0 is below a positive
    // threshold. Members are compared with the leader alone, so two of them may lie further apart
    // than the threshold.
    for (size_t j = i; j < n; ++j) {
      if (groupedPlane[j] == 0 && maskPlane[j] == 1 &&
          PointDistance(leader, chromaPoints[j]) < clusterThreshold) {
        groupedPlane[j] = 1;
        labelPlane[j] = static_cast<uint8_t>(clusterCount);
      }
    }
  }
  if (trace != nullptr) trace->groupingLabels.assign(labelPlane, labelPlane + n);
  // This must precede the loops below, whose arrays have room for kMaxClusters labels. On -1
  // labelPlane still holds the grouping labels.
  if (clusterCount > kMaxClusters) return -1;

  for (size_t j = 0; j < n; ++j) {
    const int32_t k = labelPlane[j];
    if (k < 1 || k > clusterCount) continue;
    ++memberCounts[k];
    clusterCentres[k].minChroma += chromaPoints[j].minChroma;
    clusterCentres[k].maxChroma += chromaPoints[j].maxChroma;
  }
  for (int32_t k = 1; k <= clusterCount; ++k) {
    clusterCentres[k].minChroma /= static_cast<double>(memberCounts[k]);
    clusterCentres[k].maxChroma /= static_cast<double>(memberCounts[k]);
  }
  if (trace != nullptr) trace->centres.assign(clusterCentres, clusterCentres + clusterCount + 1);

  for (size_t j = 0; j < n; ++j) {
    if (maskPlane[j] != 1) continue;
    // A masked pixel implies at least one cluster, so label 1 is a valid start. The strict
    // comparison below keeps the lower label on a tie. A cluster can lose all its pixels here.
    int32_t bestLabel = 1;
    double bestDistance = PointDistance(chromaPoints[j], clusterCentres[1]);
    for (int32_t k = 2; k <= clusterCount; ++k) {
      const double d = PointDistance(chromaPoints[j], clusterCentres[k]);
      if (trace != nullptr && d == bestDistance) ++trace->ties;
      if (d < bestDistance) {
        bestDistance = d;
        bestLabel = k;
      }
    }
    labelPlane[j] = static_cast<uint8_t>(bestLabel);
  }
  return clusterCount;
}

void ComputeClusterRatios(const uint8_t* labelPlane, const uint8_t* maxPlane,
                          const uint8_t* rangePlane, double meanMin, int32_t clusterCount,
                          double percentile, size_t pixelCount, double* clusterRatios,
                          double* ratioPlane) {
  // clusterRatios is scratch space, refilled for each label, and needs room for pixelCount values.
  // The chosen ratio goes to all pixels of the cluster, also those whose range was too small to be
  // counted.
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
    // With maximum 200, range 80 and a cluster ratio of 2, s is 40. A pixel whose own ratio is
    // below the cluster's ends at 0 and keeps its input samples as diffuse.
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

Separation SeparateReference(const std::vector<uint8_t>& inputSamples, int32_t width,
                             int32_t height, double percentile, double clusterThreshold) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  Separation s;
  s.minPlane.assign(n, 0);
  s.maxPlane.assign(n, 0);
  s.rangePlane.assign(n, 0);
  s.maskPlane.assign(n, 0);
  s.labelPlane.assign(n, 0);
  s.chromaPoints.assign(n, ChromaPoint{0, 0});
  s.ratioPlane.assign(n, 0.0);
  s.specularPlane.assign(n, 0);
  s.diffuseSamples = inputSamples;
  std::vector<double> clusterRatios(n);

  s.meanMin = ComputePixelStatistics(inputSamples.data(), n, s.minPlane.data(), s.maxPlane.data(),
                                     s.rangePlane.data());
  ComputeHighlightChromaticity(inputSamples.data(), s.minPlane.data(), s.meanMin, n,
                               s.maskPlane.data(), s.chromaPoints.data());
  s.clusterCount =
      ClusterChromaticity(s.chromaPoints.data(), s.maskPlane.data(), s.labelPlane.data(), width,
                          height, clusterThreshold, &s.trace);
  // A count of 0 or -1 skips this step and leaves the ratios at 0. With 0 no pixel is masked, so
  // the reconstruction changes nothing.
  if (s.clusterCount >= 1) {
    ComputeClusterRatios(s.labelPlane.data(), s.maxPlane.data(), s.rangePlane.data(), s.meanMin,
                         s.clusterCount, percentile, n, clusterRatios.data(), s.ratioPlane.data());
  }
  ReconstructHighlights(inputSamples.data(), s.maxPlane.data(), s.rangePlane.data(),
                        s.maskPlane.data(), s.ratioPlane.data(), n, s.specularPlane.data(),
                        s.diffuseSamples.data());
  return s;
}

}  // namespace highlights::reference
