// The per-pixel work of the pass, one table of functions per instruction
// set. Every kernel has a scalar twin (kernels_scalar.cpp) written with the
// stage headers' own formulas, and the vector builds (vector_*.inc,
// compiled once per instruction set) give the same bytes: the same double
// operations in the same order per lane, lanes that are masked out never
// feeding a result. The pass picks a table by a CPU check; tests run every
// table the machine has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace highlights {
enum class InstructionSet;
}

namespace highlights::fast::kernels {

// Label bytes while the clustering runs. A pixel that is no highlight pixel
// is 0 throughout; a highlight pixel is kUngrouped + m while it lies within
// the threshold of none of the first m leaders, then the grouping label
// 1 .. 101 of the first leader it lies near, and after the clustering the
// label of its nearest centre. A leader that is not near its own point (a
// threshold that is not positive, a point that is not a number) joins no
// cluster: kLeaderAlone.
inline constexpr uint8_t kLeaderAlone = 127;
inline constexpr uint8_t kUngrouped = 128;

// Pixels of a row per entry of minimumSum's line maxima.
inline constexpr size_t kMinimaLine = 64;

// What the points kernel needs besides the pixels: meanMin and its byte
// form, the first leader's point with the threshold when the leader is
// known, whether every point must be stored, where pixels labelled 1 are
// counted by pair (when not null, each adds one to firstClusterCounts[pair],
// and other pixels may add to the 65,536 entries before it), whether the
// points may go to memory past the caches (planes too large to stay in
// them until the clustering reads them), and whether the labels come
// cleared (then those of pixels that are no highlight pixels need not be
// written).
struct PointTest {
  double meanMin;
  int highlightAbove;
  bool leaderKnown;
  double leaderMin, leaderMax, threshold;
  bool storeAll;
  uint32_t* firstClusterCounts;
  bool streamPoints;
  bool labelsCleared;

  // Whether the pairs must be written (see `points`).
  bool StoresPairs() const { return storeAll || firstClusterCounts == nullptr; }
};

struct KernelTable {
  const char* name;

  // The sum of the minima of `count` pixels of a 24-bit bitmap row (blue,
  // green, red); and into lineMaxima, for each line of kMinimaLine pixels
  // from the row's start (the last perhaps shorter), the largest minimum
  // among them.
  uint64_t (*minimumSum)(const uint8_t* bgr, size_t count, uint8_t* lineMaxima);

  // The first of `count` pixels of a bitmap row whose minimum is above
  // `highlightAbove`, or `count` when none is.
  size_t (*firstHighlight)(const uint8_t* bgr, size_t count, int highlightAbove);

  // Mask, point, (maximum, range) pair and first grouping test of a strip
  // of `columns` x `rows` pixels: the blue, green, red of pixel (c, r) at
  // topLeft + 3c + r x rowStep (rows are stored bottom row first, so a step
  // down is minus the row stride). The planes are in pixel order: pixel (c, r) is entry
  // c x planeStride + r. Writes label 0 for a pixel that is no highlight
  // pixel (minimum not above `highlightAbove`, the byte form of meanMin),
  // or may leave it to labels that come cleared;
  // the point and the pair are those of the stage for highlight pixels,
  // anything for the others (most pixels of many pictures, whose pairs
  // nothing reads for what they hold). A highlight pixel is tested
  // against the first leader when it is known: label 1 when near it,
  // kUngrouped + 1 when not; kUngrouped while there is no leader. Unless
  // `storeAll`, the points of pixels labelled 1 may be left unwritten: most
  // pictures have one cluster, whose points nothing reads, and fillPoints
  // writes them when there are more. So may the pairs, unless `storeAll`
  // or no `firstClusterCounts`: where the first cluster's pixels are
  // counted on the way and it stays the only one, nothing reads the pairs
  // either. `lineMaxima` holds the line maxima of the strip's top row from
  // its first column, which starts a line (as minimumSum gives them), and
  // those of each row below lineMaximaStep further on: rows whose lines
  // show no highlight pixel may be labelled without being read. Returns
  // whether some pixel was labelled kUngrouped + 1.
  bool (*points)(const uint8_t* topLeft, ptrdiff_t rowStep, size_t columns, size_t rows,
                 const uint8_t* lineMaxima, ptrdiff_t lineMaximaStep, const PointTest& test,
                 size_t planeStride, double* minChroma, double* maxChroma, uint8_t* labels,
                 uint16_t* pairs);

  // Writes the points of the pixels labelled 1 and the pairs of every
  // highlight pixel in a strip laid out as for `points`, and perhaps the
  // points and pairs of other pixels again, which come out the same.
  void (*fillPoints)(const uint8_t* topLeft, ptrdiff_t rowStep, size_t columns, size_t rows,
                     double meanMin, size_t planeStride, const uint8_t* labels, double* minChroma,
                     double* maxChroma, uint16_t* pairs);

  // Tests the ungrouped pixels among `count` consecutive ones against the
  // leaders they have not been tested against yet (leaders 0 .. leaderCount
  // - 1, points in leaderMin / leaderMax), in leader order: the first one
  // within `threshold` gives the label; a pixel near none is marked as tested
  // against all. Returns the index of the first such pixel, or `count`.
  size_t (*group)(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
                  const double* leaderMin, const double* leaderMax, int32_t leaderCount,
                  double threshold);

  // Adds the points of the pixels labelled 1 .. clusterCount among `count`
  // consecutive ones to their label's sums (entries 1 .. of sumMin /
  // sumMax, which go on from what they hold; entry 0 may be written over
  // with its own value) and counts them in `members`;
  // other labels are left out. Each sum comes out, to the bit, as the plain
  // chain of double additions in pixel order.
  void (*centreSums)(const double* minChroma, const double* maxChroma, const uint8_t* labels,
                     size_t count, int32_t clusterCount, double* sumMin, double* sumMax,
                     int64_t* members);

  // Gives every highlight pixel among `count` consecutive ones the label of
  // the nearest of centres 1 .. centreCount (entries 1 .. of centreMin /
  // centreMax; strict `<` in increasing label order).
  void (*nearest)(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
                  const double* centreMin, const double* centreMax, int32_t centreCount);

  // Turns the labels of a block of `columns` x `rows` pixels, in pixel
  // order (pixel (c, r) at labels[c x planeStride + r]), into rows: pixel
  // (c, r) at rowLabels[r x rowStride + c].
  void (*labelRows)(const uint8_t* labels, size_t planeStride, size_t columns, size_t rows,
                    uint8_t* rowLabels, size_t rowStride);

  // Specular value and diffuse samples of one row of `columns` pixels (the
  // blue, green, red of pixel c at bgr + 3c). A pixel that is no highlight
  // pixel (minimum not above `highlightAbove`) has label 0 and keeps the
  // input; a highlight pixel takes its label from a row of them beside the
  // pixels, or is labelled 1 where `labels` is null. `lineMaxima` holds the
  // largest minimum of each kMinimaLine pixels from `bgr` (as minimumSum
  // gives them): in a line none of whose pixels is a highlight pixel the
  // labels are not read. `ratios` is indexed by label (256 entries, 0
  // above `labelsWithRatio`). `diffuse` may be `bgr` itself.
  void (*outputs)(const uint8_t* bgr, size_t columns, const uint8_t* lineMaxima, int highlightAbove,
                  const uint8_t* labels, const double* ratios, int32_t labelsWithRatio,
                  uint8_t* diffuse, uint8_t* specular);
};

extern const KernelTable kScalarKernels;

// The table of an instruction set, or null when it is not built into this
// program or the CPU lacks it.
const KernelTable* KernelsFor(InstructionSet set);

}  // namespace highlights::fast::kernels
