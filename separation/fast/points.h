// The points stage of the pass: the sum of the minima with the line maxima,
// the first leader, and the mask, points and pairs of every pixel with each
// highlight pixel tested against the first leader on the way; and the fill
// of what that stage left out, once there are two clusters or more.
#pragma once

#include <cstdint>

#include "separation/fast/clustering.h"
#include "separation/fast/kernels/kernels.h"
#include "separation/fast/pass_state.h"
#include "separation/fast/ratio_select.h"
#include "separation/fast/strip_layout.h"
#include "separation/separation_pass.h"

namespace highlights::fast {

// The points go through strips of kPointStrips.strip columns (best among
// 64 to 4096 on a camera's picture); their blocks narrow down to the
// narrowest strips, so that a small picture still gives every thread work.
inline constexpr StripLayout kPointStrips{512, kNarrowestColumns, 1024};

// The sum of the minima, and the line maxima of every row, indexed by the
// row's place in the bitmap (bottom row first).
uint64_t SumOfMinima(const PassImages& images, const kernels::KernelTable& kernels,
                     uint8_t* lineMaxima);

// Mask, points and pairs of every pixel, each highlight pixel tested against
// the first leader on the way. Returns the first leader's pixel number (the
// pixel count when there is no highlight pixel) and whether some highlight
// pixel lies away from it; the caller adds the fill.
// With `counts`, the pixels near the first leader are counted for their
// ratio on the way too, while they may be the only cluster (see
// FirstClusterCounts); `counted` says whether they were.
FirstLeaderTest ComputePoints(const PassImages& images, double meanMin, double threshold,
                              const uint8_t* lineMaxima, PointPlanes& planes,
                              const kernels::KernelTable& kernels, RatioCounts& counts,
                              bool& counted);

// What the points stage left out: the points of the pixels labelled 1 and,
// where it counted them, the pairs.
struct FirstClusterFill {
  const PassImages* images;
  double meanMin;
  PointPlanes* planes;
  const kernels::KernelTable* kernels;

  static void Fill(void* context);
};

}  // namespace highlights::fast
