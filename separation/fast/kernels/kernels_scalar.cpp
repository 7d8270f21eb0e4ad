// The scalar twins: one pixel at a time, with the stage headers' formulas.
#include <algorithm>
#include <cmath>

#include "separation/chroma_point.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/fast/label_lines.h"
#include "separation/highlight_chromaticity.h"
#include "separation/highlight_reconstruction.h"
#include "separation/pixel_statistics.h"
#include "separation/ratio_order.h"

namespace highlights::fast::kernels {
namespace {

// Writes one maximum per started line: 130 pixels give three, the last taken over pixels 128 and
// 129 alone. A count of 0 writes none and returns 0.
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

// The line maxima are not read: every pixel is.
bool Points(const BitmapStrip& strip, const PointParameters& test, const StripPlanes& planes) {
  // Columns are the outer loop because the planes are in pixel order: with a stride equal to the
  // strip's rows, i rises by one from pixel to pixel.
  bool awayFromLeader = false;
  const bool storePairs = test.StoresPairs();
  uint8_t* const labels = planes.labels;
  for (size_t c = 0; c < strip.columns; ++c) {
    for (size_t r = 0; r < strip.rows; ++r) {
      // The row index is made signed before the product, since rowStep is negative for rows stored
      // bottom first.
      const uint8_t* bgr = strip.topLeft + 3 * c + static_cast<ptrdiff_t>(r) * strip.rowStep;
      const size_t i = c * planes.stride + r;
      const uint8_t b = bgr[0], g = bgr[1], red = bgr[2];
      const uint8_t mn = MinimumOf(red, g, b);
      const uint8_t mx = MaximumOf(red, g, b);
      if (!IsHighlight(mn, test.meanMin)) {
        labels[i] = 0;
        continue;
      }
      const uint16_t pair = static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
      if (storePairs) planes.pairs[i] = pair;
      const ChromaPoint point = ChromaPointOf(red, g, b, mn, test.meanMin);
      if (!test.leaderKnown) {
        labels[i] = kUngrouped;
      } else {
        // Strict, so a distance equal to the threshold is away, as is one that is not a number.
        // With a threshold of 0 even the leader's own pixel ends up away.
        const bool near = CityBlockDistance(test.leaderMin, test.leaderMax, point.minChroma,
                                            point.maxChroma) < test.threshold;
        // kUngrouped + 1 records one leader already tested, so Group resumes at leader 1 and does
        // not repeat this test.
        labels[i] = near ? 1 : kUngrouped + 1;
      }
      awayFromLeader = awayFromLeader || labels[i] == kUngrouped + 1;
      // The pair is counted here, while it is at hand, because storePairs may have left it out of
      // the plane.
      if (test.firstClusterCounts != nullptr && labels[i] == 1) {
        test.firstClusterCounts[pair] += 1;
      }
      // Points near the first leader may be left to FillPoints.
      if (test.storeAll || labels[i] != 1) {
        planes.minChroma[i] = point.minChroma;
        planes.maxChroma[i] = point.maxChroma;
      }
    }
  }
  return awayFromLeader;
}

// Relies on the labels Points wrote, so it has to run while 1 still means near the first leader;
// the pixels themselves are not tested against meanMin again.
void FillPoints(const BitmapStrip& strip, double meanMin, const StripPlanes& planes) {
  for (size_t c = 0; c < strip.columns; ++c) {
    for (size_t r = 0; r < strip.rows; ++r) {
      const size_t i = c * planes.stride + r;
      if (planes.labels[i] == 0) continue;
      const uint8_t* bgr = strip.topLeft + 3 * c + static_cast<ptrdiff_t>(r) * strip.rowStep;
      const uint8_t b = bgr[0], g = bgr[1], red = bgr[2];
      const uint8_t mn = MinimumOf(red, g, b);
      const uint8_t mx = MaximumOf(red, g, b);
      // Comes before the test for label 1: when Points leaves out pairs it does so for pixels away
      // from the leader too, whereas their points are already stored.
      planes.pairs[i] = static_cast<uint16_t>(BytePair(mx, static_cast<uint8_t>(mx - mn)));
      if (planes.labels[i] != 1) continue;
      const ChromaPoint point = ChromaPointOf(red, g, b, mn, meanMin);
      planes.minChroma[i] = point.minChroma;
      planes.maxChroma[i] = point.maxChroma;
    }
  }
}

size_t Group(const LabelledRun& run, const ChromaPoints& leaders, double threshold) {
  size_t first = run.count;
  uint8_t* const labels = run.labels;
  for (size_t i = 0; i < run.count; ++i) {
    if (labels[i] < kUngrouped) continue;
    // The label holds how many leaders were tested. With three leaders, a pixel at 129 starts at
    // leader 1; if leader 2 is the first near it, it gets label 3, and if none is, it becomes 131.
    int32_t j = labels[i] - kUngrouped;
    for (; j < leaders.count; ++j) {
      if (CityBlockDistance(leaders.minChroma[j], leaders.maxChroma[j], run.minChroma[i],
                            run.maxChroma[i]) < threshold) {
        break;
      }
    }
    if (j < leaders.count) {
      labels[i] = static_cast<uint8_t>(j + 1);
    } else {
      // The mark fits a byte only up to 127 leaders. A pixel already tested against all of them
      // skips the loop, keeps its mark and still counts for the returned index.
      labels[i] = static_cast<uint8_t>(kUngrouped + leaders.count);
      if (first == run.count) first = i;
    }
  }
  return first;
}

// Kept sequential: each label's sums are added in pixel order, the running
// pair of the current label in registers along a run of its members (the
// same additions in the same order as one sum in memory, without waiting for
// a store a pixel).
void CentreSums(const MemberRun& run, int32_t clusterCount, const LabelSums& sums) {
  // Starts on entry 0 as a placeholder, so that entry must exist: the first change of label writes
  // its own value back with no members added.
  int32_t label = 0;
  double runMin = sums.minChroma[0], runMax = sums.maxChroma[0];
  int64_t runMembers = 0;
  ForEachMember(run.labels, run.count, clusterCount, [&](size_t i, int32_t k) {
    if (k != label) {
      sums.minChroma[label] = runMin;
      sums.maxChroma[label] = runMax;
      sums.members[label] += runMembers;
      label = k;
      runMin = sums.minChroma[k];
      runMax = sums.maxChroma[k];
      // The sums were reloaded and go on from memory, but the member count is added to memory, so
      // it restarts at 0.
      runMembers = 0;
    }
    runMin += run.minChroma[i];
    runMax += run.maxChroma[i];
    ++runMembers;
  });
  // The loop stores a label only when another follows, so the last one is stored here. Without any
  // member this rewrites entry 0 unchanged.
  sums.minChroma[label] = runMin;
  sums.maxChroma[label] = runMax;
  sums.members[label] += runMembers;
}

void EstimateSums(const MemberRun& run, int32_t clusterCount, double* estimates, int64_t* members) {
  ForEachMember(run.labels, run.count, clusterCount, [&](size_t i, int32_t k) {
    estimates[2 * k] += run.minChroma[i];
    estimates[2 * k + 1] += run.maxChroma[i];
    ++members[k];
  });
}

// y = term x scale is exact (a product with a power of two, or one that
// underflows to 0 as the exact quotient would round); nearbyint rounds it
// to the nearest integer, an even one at a tie, which y - r, exact, shows
// (ordered_sum.h gives the proof and the rule at a tie).
void RoundOntoGrid(double term, double scale, GridRounding& grid) {
  const double y = term * scale;
  // Written as a negation so that a term that is not a number fails too. The term is then neither
  // added nor counted, and fits stays false for the rest of the tile.
  if (!(term >= 0.0 && y < kLargestGridTerm)) {
    grid.fits = false;
    return;
  }
  const double r = std::nearbyint(y);
  if (std::fabs(y - r) == 0.5) {
    const uint64_t m = static_cast<uint64_t>(std::floor(y));
    // p + k[p] + m has the parity the running quotient would have after adding m; if odd, one more
    // makes it even. For y = 2.5 and sums still 0, m is 2: p = 0 adds 2, and p = 1 adds 3,
    // reaching 4.
    for (uint64_t p = 0; p < 2; ++p) grid.k[p] += m + ((p + grid.k[p] + m) & 1);
  } else {
    grid.k[0] += static_cast<uint64_t>(r);
    grid.k[1] += static_cast<uint64_t>(r);
  }
  ++grid.terms;
}

void GridSums(const MemberRun& run, int32_t clusterCount, const double* scales,
              GridRounding* grids) {
  ForEachMember(run.labels, run.count, clusterCount, [&](size_t i, int32_t k) {
    // The two streams of a label are decided apart: one may be rounded while the other, with scale
    // 0, leaves its grid untouched.
    if (scales[2 * k] != 0.0) RoundOntoGrid(run.minChroma[i], scales[2 * k], grids[2 * k]);
    if (scales[2 * k + 1] != 0.0) {
      RoundOntoGrid(run.maxChroma[i], scales[2 * k + 1], grids[2 * k + 1]);
    }
  });
}

void Nearest(const LabelledRun& run, const ChromaPoints& centres, const PairCounting* counting) {
  const double* const minChroma = run.minChroma;
  const double* const maxChroma = run.maxChroma;
  uint8_t* const labels = run.labels;
  for (size_t i = 0; i < run.count; ++i) {
    if (labels[i] == 0) continue;
    // Centres are indexed from 1, so at least one must exist. A tie keeps the lower label, and if
    // the distance to centre 1 is not a number no comparison succeeds and the label stays 1.
    int32_t best = 1;
    double bestDistance =
        CityBlockDistance(minChroma[i], maxChroma[i], centres.minChroma[1], centres.maxChroma[1]);
    for (int32_t k = 2; k <= centres.count; ++k) {
      const double d =
          CityBlockDistance(minChroma[i], maxChroma[i], centres.minChroma[k], centres.maxChroma[k]);
      if (d < bestDistance) {
        bestDistance = d;
        best = k;
      }
    }
    labels[i] = static_cast<uint8_t>(best);
    // The shift binds before the or, giving label x 65,536 + pair: label 2 with pair 4,660 counts
    // at 135,732. The rows therefore need to reach through row centres.count.
    if (counting != nullptr)
      counting->rows[static_cast<size_t>(best) << 16 | counting->pairs[i]] += 1;
  }
}

void LabelRows(const uint8_t* labels, size_t planeStride, size_t columns, size_t rows,
               uint8_t* rowLabels, size_t rowStride) {
  for (size_t c = 0; c < columns; ++c) {
    // With planeStride 10 and rowStride 8, pixel (2, 1) moves from labels[21] to rowLabels[10].
    // Entries of a row past `columns` are left alone.
    for (size_t r = 0; r < rows; ++r) rowLabels[r * rowStride + c] = labels[c * planeStride + r];
  }
}

// The line maxima are not read: every pixel is.
void Outputs(const OutputRow& row, const OutputParameters& parameters) {
  const uint8_t* const bgr = row.bgr;
  const uint8_t* const labels = row.labels;
  uint8_t* const diffuse = row.diffuse;
  const int highlightAbove = parameters.highlightAbove;
  for (size_t c = 0; c < row.columns; ++c) {
    // All three samples are read before any is written, because diffuse may be the same memory as
    // bgr.
    const uint8_t b = bgr[3 * c], g = bgr[3 * c + 1], red = bgr[3 * c + 2];
    // Worked out for every pixel and kept for highlight pixels alone: a
    // branch on the label would be mispredicted at every highlight's edge.
    const uint8_t mn = MinimumOf(red, g, b);
    const uint8_t mx = MaximumOf(red, g, b);
    // The minimum is tested first, so labels beside pixels that are no highlight pixels cannot
    // affect the result.
    const uint8_t label = mn <= highlightAbove ? 0 : labels != nullptr ? labels[c] : 1;
    const uint8_t computed =
        SpecularValue(mx, static_cast<uint8_t>(mx - mn), parameters.ratios[label]);
    const uint8_t value = label != 0 ? computed : 0;
    row.specular[c] = value;
    diffuse[3 * c] = DiffuseSample(b, value);
    diffuse[3 * c + 1] = DiffuseSample(g, value);
    diffuse[3 * c + 2] = DiffuseSample(red, value);
  }
}

}  // namespace

// Entries are matched by position and must follow KernelTable's member order. The extern
// declaration in kernels.h gives this const external linkage, which dispatch.cpp needs to refer to
// it.
const KernelTable kScalarKernels = {"scalar",   MinimumSum, FirstHighlight, Points,
                                    FillPoints, Group,      CentreSums,     EstimateSums,
                                    GridSums,   Nearest,    LabelRows,      Outputs};

}  // namespace highlights::fast::kernels
