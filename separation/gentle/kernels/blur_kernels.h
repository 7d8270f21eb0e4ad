// The gentle pass's blur kernels: a row of floats scaled and added, the
// inner loop of every tap of its Gaussian blurs. One source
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
  // out[x] = t x in[x], for x in [0, count).
  void (*scaled)(float* out, const float* in, float t, int32_t count);
  // out[x] += t x in[x], for x in [0, count).
  void (*addScaled)(float* out, const float* in, float t, int32_t count);
};

// The kernels of `set`, or null where this build or this CPU has none.
const BlurKernels* BlurKernelsFor(InstructionSet set);

// The widest kernels that run here.
const BlurKernels& WidestBlurKernels();

}  // namespace highlights::gentle
