// The scalar twins: one pixel at a time, with the stage headers' formulas.
#include <algorithm>

#include "separation/chroma_point.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/highlight_chromaticity.h"
#include "separation/highlight_reconstruction.h"
#include "separation/pixel_statistics.h"
#include "separation/ratio_order.h"

namespace highlights::fast::kernels {
namespace {

uint64_t MinimumSum(const uint8_t* bgr, size_t count, uint8_t* lineMaxima) {
  uint64_t sum = 0;
  for (size_t line = 0; line * kMinimaLine < count; ++line) {
    uint8_t largest = 0;
    const size_t end = std::min(count, (line + 1) * kMinimaLine);
    for (size_t i = line * kMinimaLine; i < end; ++i) {
      const uint8_t minimum = MinimumOf(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
      sum += minimum;
      largest = std::max(largest, minimum);
    }
    lineMaxima[line] = largest;
  }
  return sum;
}

size_t FirstHighlight(const uint8_t* bgr, size_t count, int highlightAbove) {
  for (size_t i = 0; i < count; ++i) {
    if (MinimumOf(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]) > highlightAbove) return i;
  }
  return count;
}

bool Points(const uint8_t* topLeft, ptrdiff_t rowStep, size_t columns, size_t rows,
            const uint8_t* /*lineMaxima*/, ptrdiff_t /*lineMaximaStep*/, const PointTest& test,
            size_t planeStride, double* minChroma, double* maxChroma, uint8_t* labels,
            uint16_t* pairs) {
  bool away = false;
  const bool storePairs = test.StoresPairs();
  for (size_t c = 0; c < columns; ++c) {
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t* bgr = topLeft + 3 * c + static_cast<ptrdiff_t>(r) * rowStep;
      const size_t i = c * planeStride + r;
      const uint8_t b = bgr[0], g = bgr[1], red = bgr[2];
      const uint8_t mn = MinimumOf(red, g, b);
      const uint8_t mx = MaximumOf(red, g, b);
      if (!IsHighlight(mn, test.meanMin)) {
        labels[i] = 0;
        continue;
      }
      const uint16_t pair = static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
      if (storePairs) pairs[i] = pair;
      const ChromaPoint point = ChromaPointOf(red, g, b, mn, test.meanMin);
      if (!test.leaderKnown) {
        labels[i] = kUngrouped;
      } else {
        const bool near = CityBlockDistance(test.leaderMin, test.leaderMax, point.minChroma,
                                            point.maxChroma) < test.threshold;
        labels[i] = near ? 1 : kUngrouped + 1;
      }
      away = away || labels[i] == kUngrouped + 1;
      if (test.firstClusterCounts != nullptr && labels[i] == 1) {
        test.firstClusterCounts[pair] += 1;
      }
      // Points near the first leader may be left to FillPoints.
      if (test.storeAll || labels[i] != 1) {
        minChroma[i] = point.minChroma;
        maxChroma[i] = point.maxChroma;
      }
    }
  }
  return away;
}

void FillPoints(const uint8_t* topLeft, ptrdiff_t rowStep, size_t columns, size_t rows,
                double meanMin, size_t planeStride, const uint8_t* labels, double* minChroma,
                double* maxChroma, uint16_t* pairs) {
  for (size_t c = 0; c < columns; ++c) {
    for (size_t r = 0; r < rows; ++r) {
      const size_t i = c * planeStride + r;
      if (labels[i] == 0) continue;
      const uint8_t* bgr = topLeft + 3 * c + static_cast<ptrdiff_t>(r) * rowStep;
      const uint8_t b = bgr[0], g = bgr[1], red = bgr[2];
      const uint8_t mn = MinimumOf(red, g, b);
      const uint8_t mx = MaximumOf(red, g, b);
      pairs[i] = static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
      if (labels[i] != 1) continue;
      const ChromaPoint point = ChromaPointOf(red, g, b, mn, meanMin);
      minChroma[i] = point.minChroma;
      maxChroma[i] = point.maxChroma;
    }
  }
}

size_t Group(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
             const double* leaderMin, const double* leaderMax, int32_t leaderCount,
             double threshold) {
  size_t first = count;
  for (size_t i = 0; i < count; ++i) {
    if (labels[i] < kUngrouped) continue;
    int32_t j = labels[i] - kUngrouped;
    for (; j < leaderCount; ++j) {
      if (CityBlockDistance(leaderMin[j], leaderMax[j], minChroma[i], maxChroma[i]) < threshold) {
        break;
      }
    }
    if (j < leaderCount) {
      labels[i] = static_cast<uint8_t>(j + 1);
    } else {
      labels[i] = static_cast<uint8_t>(kUngrouped + leaderCount);
      if (first == count) first = i;
    }
  }
  return first;
}

// Kept sequential: each label's sums are added in pixel order, the running
// pair of the current label in registers along a run of its members (the
// same additions in the same order as one sum in memory, without waiting for
// a store a pixel).
void CentreSums(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                size_t count, int32_t clusterCount, double* sumMin, double* sumMax,
                int64_t* members) {
  int32_t label = 0;
  double runMin = sumMin[0], runMax = sumMax[0];
  int64_t run = 0;
  for (size_t i = 0; i < count; ++i) {
    const int32_t k = labels[i];
    if (k < 1 || k > clusterCount) continue;
    if (k != label) {
      sumMin[label] = runMin;
      sumMax[label] = runMax;
      members[label] += run;
      label = k;
      runMin = sumMin[k];
      runMax = sumMax[k];
      run = 0;
    }
    runMin += minChroma[i];
    runMax += maxChroma[i];
    ++run;
  }
  sumMin[label] = runMin;
  sumMax[label] = runMax;
  members[label] += run;
}

void Nearest(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
             const double* centreMin, const double* centreMax, int32_t centreCount) {
  for (size_t i = 0; i < count; ++i) {
    if (labels[i] == 0) continue;
    int32_t best = 1;
    double bestDistance = CityBlockDistance(minChroma[i], maxChroma[i], centreMin[1], centreMax[1]);
    for (int32_t k = 2; k <= centreCount; ++k) {
      const double d = CityBlockDistance(minChroma[i], maxChroma[i], centreMin[k], centreMax[k]);
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    labels[i] = static_cast<uint8_t>(best);
  }
}

void LabelRows(const uint8_t* labels, size_t planeStride, size_t columns, size_t rows,
               uint8_t* rowLabels, size_t rowStride) {
  for (size_t c = 0; c < columns; ++c) {
    for (size_t r = 0; r < rows; ++r) rowLabels[r * rowStride + c] = labels[c * planeStride + r];
  }
}

void Outputs(const uint8_t* bgr, size_t columns, const uint8_t* /*lineMaxima*/, int highlightAbove,
             const uint8_t* labels, const double* ratios, int32_t /*labelsWithRatio*/,
             uint8_t* diffuse, uint8_t* specular) {
  for (size_t c = 0; c < columns; ++c) {
    const uint8_t b = bgr[3 * c], g = bgr[3 * c + 1], red = bgr[3 * c + 2];
    // Worked out for every pixel and kept for highlight pixels alone: a
    // branch on the label would be mispredicted at every highlight's edge.
    const uint8_t mn = MinimumOf(red, g, b);
    const uint8_t mx = MaximumOf(red, g, b);
    const uint8_t label = mn <= highlightAbove ? 0 : labels != nullptr ? labels[c] : 1;
    const uint8_t computed = SpecularValue(mx, static_cast<uint8_t>(mx - mn), ratios[label]);
    const uint8_t value = label != 0 ? computed : 0;
    specular[c] = value;
    diffuse[3 * c] = DiffuseSample(b, value);
    diffuse[3 * c + 1] = DiffuseSample(g, value);
    diffuse[3 * c + 2] = DiffuseSample(red, value);
  }
}

}  // namespace

const KernelTable kScalarKernels = {"scalar", MinimumSum, FirstHighlight, Points,    FillPoints,
                                    Group,    CentreSums, Nearest,        LabelRows, Outputs};

}  // namespace highlights::fast::kernels
