// The outputs stage of the pass: the specular value and diffuse samples of
// every pixel, written into the outputs' rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "separation/fast/kernels/kernels.h"
#include "separation/fast/strip_layout.h"
#include "separation/separation_pass.h"

namespace highlights::fast {

// The outputs go a row at a time through a block that is one strip, its
// labels turned into rows first (kOutputBlockColumns x kBlockRows labels,
// which stay in the core's own cache): long rows are streams the processor
// reads ahead on its own, where it would wait on the rows of narrow strips
// walked side by side. Their blocks narrow down to 256 columns.
inline constexpr int32_t kOutputBlockColumns = 4096;
inline constexpr StripLayout kOutputBlocks{kOutputBlockColumns, 256, kOutputBlockColumns};

// Room for one thread's block of labels turned into rows.
inline size_t LabelRowBytes(int32_t width) {
  return static_cast<size_t>(kBlockRows) *
         static_cast<size_t>(std::min(width, kOutputBlockColumns));
}

// The labels are read only for the highlight pixels. A block's labels are
// turned into rows by tiles of kMinimaLine columns, passing over a tile
// whose line maxima show no highlight pixel in any of its rows; along a row
// the kernel passes over such lines too. With one cluster every highlight
// pixel has label 1, and without clusters (none, or too many) every ratio
// is 0: then a pixel's label matters only as whether it has one, and the
// labels are not read at all.
void WriteOutputs(const PassImages& images, double meanMin, int32_t clusterCount,
                  const uint8_t* lineMaxima, const uint8_t* labels, const double* ratios,
                  const kernels::KernelTable& kernels, uint8_t* labelRowsOfThreads);

}  // namespace highlights::fast
