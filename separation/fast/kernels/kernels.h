// The per-pixel work of the pass, one table of functions per instruction
// set. Every kernel has a scalar twin (kernels_scalar.cpp) written with the
// stage headers' own formulas, and the vector builds (kernels_vector.inc,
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

struct KernelTable {
  const char* name;

  // The sum of the minima of `count` pixels of a 24-bit bitmap row (blue,
  // green, red).
  uint64_t (*minimumSum)(const uint8_t* bgr, size_t count);

  // Mask, point and (maximum, range) pair of `count` pixels of one column,
  // from the top down: pixel i's blue, green, red at column + i x rowStep
  // (rows are stored bottom row first, so the step is minus the row
  // stride). The planes are in pixel order, entries 0 .. count - 1. Writes
  // label kUngrouped for a highlight pixel (minimum above `highlightAbove`,
  // the byte form of meanMin) and 0 for any other, and the pair of every
  // pixel; the point is that of the stage for highlight pixels, anything
  // for the others. `byteBefore`: the byte before each pixel's blue may be
  // read (the column is not the first); else the byte after its red may.
  void (*points)(const uint8_t* column, ptrdiff_t rowStep, size_t count, bool byteBefore,
                 double meanMin, int highlightAbove, double* minChroma, double* maxChroma,
                 uint8_t* labels, uint16_t* pairs);

  // Tests the ungrouped pixels among `count` consecutive ones against the
  // leaders they have not been tested against yet (leaders 0 .. leaderCount
  // - 1, points in leaderMin / leaderMax), in leader order: the first one
  // within `threshold` gives the label; a pixel near none is marked as tested
  // against all. Returns the index of the first such pixel, or `count`.
  size_t (*group)(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
                  const double* leaderMin, const double* leaderMax, int32_t leaderCount,
                  double threshold);

  // Gives every highlight pixel among `count` consecutive ones the label of
  // the nearest of centres 1 .. centreCount (entries 1 .. of centreMin /
  // centreMax; strict `<` in increasing label order).
  void (*nearest)(const double* minChroma, const double* maxChroma, uint8_t* labels, size_t count,
                  const double* centreMin, const double* centreMax, int32_t centreCount);

  // Specular value and diffuse samples of `count` pixels of a bitmap row
  // (blue, green, red), with their labels `labelStride` apart (the pixels of
  // a row lie one column, `height` pixel numbers, apart) and `ratios`
  // indexed by label (256 entries); label 0 keeps the input. `diffuse` may
  // be `bgr` itself.
  void (*outputs)(const uint8_t* bgr, const uint8_t* labels, size_t labelStride, size_t count,
                  const double* ratios, uint8_t* diffuse, uint8_t* specular);
};

extern const KernelTable kScalarKernels;

// The table of an instruction set, or null when it is not built into this
// program or the CPU lacks it.
const KernelTable* KernelsFor(InstructionSet set);

}  // namespace highlights::fast::kernels
