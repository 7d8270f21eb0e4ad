// The gentle pass with its constants and kernels open, for the measurements
// that chose them and the tests of every kernel table; SeparateGently runs
// it with the defaults and the widest kernels the machine has.
#pragma once

#include "separation/gentle/colour_kernels.h"
#include "separation/gentle/gentle_tuning.h"
#include "separation/gentle_separation.h"

namespace highlights::gentle {

GentleResult RunGentlePass(const uint8_t* inputSamples, int32_t width, int32_t height,
                           uint8_t* specularPlane, uint8_t* diffuseSamples, uint8_t* scratchPlane,
                           int threadCount, const GentleTuning& tuning,
                           const ColourKernels& kernels);

}  // namespace highlights::gentle
