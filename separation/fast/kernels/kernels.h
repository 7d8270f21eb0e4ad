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

// A strip of `columns` x `rows` pixels of a 24-bit bitmap: the blue, green,
// red of pixel (c, r) at topLeft + 3c + r x rowStep (rows are stored bottom
// row first, so a step down is minus the row stride). `lineMaxima` holds
// the line maxima of the strip's top row from its first column, which
// starts a line (as minimumSum gives them), and those of each row below
// lineMaximaStep further on; it may be null for a kernel that does not read
// them.
struct BitmapStrip {
  const uint8_t* topLeft;
  ptrdiff_t rowStep;
  size_t columns, rows;
  const uint8_t* lineMaxima;
  ptrdiff_t lineMaximaStep;

  // The `columnCount` x `rowCount` pixels from pixel (left, top); their
  // line maxima start a line only where `left` does.
  BitmapStrip Part(size_t left, size_t top, size_t columnCount, size_t rowCount) const {
    const ptrdiff_t down = static_cast<ptrdiff_t>(top);
    return {
        topLeft + 3 * left + down * rowStep,
        rowStep,
        columnCount,
        rowCount,
        lineMaxima == nullptr ? nullptr : lineMaxima + left / kMinimaLine + down * lineMaximaStep,
        lineMaximaStep};
  }
};

// Where the pixels of a strip lie in the planes, which are in pixel order:
// pixel (c, r) of the strip is entry c x stride + r from these.
struct StripPlanes {
  size_t stride;
  double* minChroma;
  double* maxChroma;
  uint8_t* labels;
  uint16_t* pairs;

  // The entries from pixel (c, r) of the strip on.
  StripPlanes At(size_t c, size_t r) const {
    const size_t i = c * stride + r;
    return {stride, minChroma + i, maxChroma + i, labels + i, pairs + i};
  }
};

// What the points kernel needs besides the pixels: meanMin and its byte
// form, the first leader's point with the threshold when the leader is
// known, whether every point must be stored, where pixels labelled 1 are
// counted by pair (when not null, each adds one to firstClusterCounts[pair],
// and other pixels may add to the 65,536 entries before it), whether the
// points may go to memory past the caches (planes too large to stay in
// them until the clustering reads them), and whether the labels come
// cleared (then those of pixels that are no highlight pixels need not be
// written).
struct PointParameters {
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

// `count` consecutive pixels of the planes of points and labels.
template <typename Label>
struct PixelRun {
  const double* minChroma;
  const double* maxChroma;
  Label* labels;
  size_t count;

  // The `length` pixels from `start` on.
  PixelRun Part(size_t start, size_t length) const {
    return {minChroma + start, maxChroma + start, labels + start, length};
  }
  PixelRun From(size_t start) const { return Part(start, count - start); }
};
using LabelledRun = PixelRun<uint8_t>;  // whose labels a kernel writes
using MemberRun = PixelRun<const uint8_t>;

// The points of the leaders or of the centres, and how many there are.
struct ChromaPoints {
  const double* minChroma;
  const double* maxChroma;
  int32_t count;
};

// Running sums of the points of each label, and its member count, indexed
// by label.
struct LabelSums {
  double* minChroma;
  double* maxChroma;
  int64_t* members;
};

// Where the nearest-centre kernel counts the pixels it labels, by label and
// (maximum, range) pair: each highlight pixel adds one to rows[label x
// 65,536 + pair], its pair taken from `pairs` beside the run's pixels; other
// pixels may add to row 0, which nothing reads.
struct PairCounting {
  const uint16_t* pairs;
  uint32_t* rows;
};

// The terms of one stream of a tile of the centre sums rounded onto a grid
// as ordered_sum.h's segments are: k[p] is the sum of the rounded terms for
// a starting quotient of parity p (a tie, a term exactly half way between
// two steps, goes to the even quotient), `terms` their count. `fits` turns
// false for a term off the grid (negative, not a number, or rounding to
// kLargestGridTerm or more), and then k says nothing. A tile of up to 2^16
// terms keeps every sum below 2^62.
struct GridRounding {
  uint64_t k[2];
  uint32_t terms;
  bool fits;
};
inline constexpr double kLargestGridTerm = 0x1p46;

// One row of `columns` pixels for the outputs: the blue, green, red of
// pixel c at bgr + 3c; the largest minimum of each kMinimaLine pixels from
// `bgr` (as minimumSum gives them); the pixels' labels beside them, or
// null; and the rows the outputs go to (`diffuse` may be `bgr` itself).
struct OutputRow {
  const uint8_t* bgr;
  size_t columns;
  const uint8_t* lineMaxima;
  const uint8_t* labels;
  uint8_t* diffuse;
  uint8_t* specular;

  // The pixels from `left` on; their line maxima start a line only where
  // `left` does.
  OutputRow From(size_t left) const {
    return {bgr + 3 * left,
            columns - left,
            lineMaxima + left / kMinimaLine,
            labels != nullptr ? labels + left : nullptr,
            diffuse + 3 * left,
            specular + left};
  }
};

// What the outputs need besides the pixels: the byte form of meanMin,
// above which a minimum is a highlight pixel's, and the ratios by label
// (256 entries, 0 above `labelsWithRatio`).
struct OutputParameters {
  int highlightAbove;
  const double* ratios;
  int32_t labelsWithRatio;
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

  // Mask, point, (maximum, range) pair and first grouping test of a strip.
  // Writes label 0 for a pixel that is no highlight pixel (minimum not above
  // `highlightAbove`, the byte form of meanMin), or may leave it to labels
  // that come cleared; the point and the pair are those of the stage for
  // highlight pixels, anything for the others (most pixels of many
  // pictures, whose pairs nothing reads for what they hold). A highlight
  // pixel is tested against the first leader when it is known: label 1 when
  // near it, kUngrouped + 1 when not; kUngrouped while there is no leader.
  // Unless `storeAll`, the points of pixels labelled 1 may be left
  // unwritten: most pictures have one cluster, whose points nothing reads,
  // and fillPoints writes them when there are more. So may the pairs,
  // unless `storeAll` or no `firstClusterCounts`: where the first cluster's
  // pixels are counted on the way and it stays the only one, nothing reads
  // the pairs either. Rows whose line maxima show no highlight pixel may be
  // labelled without being read. Returns whether some pixel was labelled
  // kUngrouped + 1, away from the first leader.
  bool (*points)(const BitmapStrip& strip, const PointParameters& parameters,
                 const StripPlanes& planes);

  // Writes the points of the pixels labelled 1 and the pairs of every
  // highlight pixel of a strip, and perhaps the points and pairs of other
  // pixels again, which come out the same. Reads no line maxima.
  void (*fillPoints)(const BitmapStrip& strip, double meanMin, const StripPlanes& planes);

  // Tests the ungrouped pixels of a run against the leaders they have not
  // been tested against yet (leaders 0 .. count - 1), in leader order: the
  // first one within `threshold` gives the label; a pixel near none is
  // marked as tested against all. Returns the index of the first such
  // pixel, or the run's count.
  size_t (*group)(const LabelledRun& run, const ChromaPoints& leaders, double threshold);

  // Adds the points of the pixels of a run labelled 1 .. clusterCount to
  // their label's sums (entries 1 .., which go on from what they hold;
  // entry 0 may be written over with its own value) and counts them; other
  // labels are left out. Each sum comes out, to the bit, as the plain chain
  // of double additions in pixel order.
  void (*centreSums)(const MemberRun& run, int32_t clusterCount, const LabelSums& sums);

  // The two steps of the centre sums by tiles (centre_sums.cpp) that go
  // over the pixels of a tile. estimateSums adds the points of the pixels
  // labelled 1 .. clusterCount to estimates of their label's two sums, in
  // any order (estimates[2k] and [2k + 1] for label k, going on from what
  // they hold), and counts them in members[k]. gridSums rounds the same
  // terms in pixel order onto the grid of their stream (stream 2k for
  // minChroma of label k, 2k + 1 for maxChroma) whose scale, 2^(53 - e),
  // is scales[s], and adds them to grids[s]; a stream whose scale is 0 is
  // left out.
  void (*estimateSums)(const MemberRun& run, int32_t clusterCount, double* estimates,
                       int64_t* members);
  void (*gridSums)(const MemberRun& run, int32_t clusterCount, const double* scales,
                   GridRounding* grids);

  // Gives every highlight pixel of a run the label of the nearest of centres
  // 1 .. count (strict `<` in increasing label order), and counts it where
  // `counting` is not null.
  void (*nearest)(const LabelledRun& run, const ChromaPoints& centres,
                  const PairCounting* counting);

  // Turns the labels of a block of `columns` x `rows` pixels, in pixel
  // order (pixel (c, r) at labels[c x planeStride + r]), into rows: pixel
  // (c, r) at rowLabels[r x rowStride + c].
  void (*labelRows)(const uint8_t* labels, size_t planeStride, size_t columns, size_t rows,
                    uint8_t* rowLabels, size_t rowStride);

  // Specular value and diffuse samples of one row of pixels. A pixel that
  // is no highlight pixel has label 0 and keeps the input; a highlight pixel
  // takes its label from the row's labels, or is labelled 1 where they are
  // null. In a line none of whose pixels is a highlight pixel the labels
  // are not read.
  void (*outputs)(const OutputRow& row, const OutputParameters& parameters);
};

extern const KernelTable kScalarKernels;

// The table of an instruction set, or null when it is not built into this
// program or the CPU lacks it.
const KernelTable* KernelsFor(InstructionSet set);

}  // namespace highlights::fast::kernels
