// The scalar twins: one pixel at a time, with the stage headers' formulas.
#include "separation/chroma_point.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/highlight_chromaticity.h"
#include "separation/highlight_reconstruction.h"
#include "separation/pixel_statistics.h"
#include "separation/ratio_order.h"

namespace highlights::fast::kernels {
namespace {

uint64_t MinimumSum(const uint8_t* bgr, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += MinimumOf(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
  return sum;
}

void Points(const uint8_t* column, ptrdiff_t rowStep, size_t count, bool /*byteBefore*/,
            double meanMin, int /*highlightAbove*/, double* minChroma, double* maxChroma,
            uint8_t* labels, uint16_t* pairs) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* bgr = column + static_cast<ptrdiff_t>(i) * rowStep;
    const uint8_t b = bgr[0], g = bgr[1], r = bgr[2];
    const uint8_t mn = MinimumOf(r, g, b);
    const uint8_t mx = MaximumOf(r, g, b);
    pairs[i] = static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
    if (!IsHighlight(mn, meanMin)) {
      labels[i] = 0;
      continue;
    }
    labels[i] = kUngrouped;
    const ChromaPoint point = ChromaPointOf(r, g, b, mn, meanMin);
    minChroma[i] = point.minChroma;
    maxChroma[i] = point.maxChroma;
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

void Outputs(const uint8_t* bgr, const uint8_t* labels, size_t labelStride, size_t count,
             const double* ratios, uint8_t* diffuse, uint8_t* specular) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
    const uint8_t label = labels[i * labelStride];
    // Worked out for every pixel and kept for highlight pixels alone: a
    // branch on the label would be mispredicted at every highlight's edge.
    const uint8_t mn = MinimumOf(r, g, b);
    const uint8_t mx = MaximumOf(r, g, b);
    const uint8_t computed = SpecularValue(mx, static_cast<uint8_t>(mx - mn), ratios[label]);
    const uint8_t value = label != 0 ? computed : 0;
    specular[i] = value;
    diffuse[3 * i] = DiffuseSample(b, value);
    diffuse[3 * i + 1] = DiffuseSample(g, value);
    diffuse[3 * i + 2] = DiffuseSample(r, value);
  }
}

}  // namespace

const KernelTable kScalarKernels = {"scalar", MinimumSum, Points, Group, Nearest, Outputs};

}  // namespace highlights::fast::kernels
