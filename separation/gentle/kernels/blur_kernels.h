// The gentle pass's blur kernel: a row of its Gaussian blurs, the weighted
// sum of several rows (the taps' rows of a column pass, or one padded row
// shifted by a tap for a row pass). One source
// (blur_kernels.inc) is built once per instruction set; the scalar twin is
// built without vectorising, and every table gives the same bytes as the
// twin: each output is the same two float operations (a product, a sum;
// never fused) in every table, only more of them at once.
#pragma once

#include <cstdint>

#include "common/machine.h"

namespace highlights::gentle {

struct BlurKernels {
  const char* name;
  // out[x] = taps[0] x rows[0][x] + taps[1] x rows[1][x] + ... over
  // tapCount taps (at least one), summed from the first tap on, for x in
  // [0, count).
  void (*weightedSum)(float* out, const float* const* rows, const float* taps, int32_t tapCount,
                      int32_t count);
};

// The kernels of `set`, or null where this build or this CPU has none.
const BlurKernels* BlurKernelsFor(InstructionSet set);

// The widest kernels that run here.
const BlurKernels& WidestBlurKernels();

}  // namespace highlights::gentle
