// The reconstruction stage of the separation pass: the specular value and
// the diffuse samples of every highlight pixel.
#pragma once

#include <cstdint>

#include "separation/highlight_list.h"

// For every pixel of the list, with the ratio of its cluster from
// `clusterRatios` (indexed by label; every entry finite and 0 or more):
// specular = max - range x ratio, rounded half away from zero and clamped at
// 0; diffuse samples = input samples - specular, clamped to 0 .. 255. Other
// pixels are not written.
void ReconstructHighlights(const HighlightList& highlights, const double* clusterRatios,
                           const uint8_t* inputSamples, const uint8_t* maxPlane,
                           const uint8_t* rangePlane, uint8_t* specularPlane,
                           uint8_t* diffuseSamples);
