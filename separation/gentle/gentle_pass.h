// The gentle pass with its constants open, for the measurements that chose
// them; SeparateGently runs it with the defaults.
#pragma once

#include "separation/gentle/gentle_tuning.h"
#include "separation/gentle_separation.h"

namespace highlights::gentle {

GentleResult RunGentlePass(const uint8_t* inputSamples, int32_t width, int32_t height,
                           uint8_t* specularPlane, uint8_t* diffuseSamples, uint8_t* scratchPlane,
                           int threadCount, const GentleTuning& tuning);

}  // namespace highlights::gentle
