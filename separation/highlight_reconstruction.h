// The reconstruction stage of the separation pass: the specular value and
// the diffuse samples of every highlight pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/highlight_list.h"

// For every pixel of the list's runs, with its samples, maximum and range
// from its colour and the ratio of its cluster from `clusterRatios` (indexed
// by label; every entry finite and 0 or more): specular = max - range x
// ratio, rounded half away from zero and clamped at 0; diffuse samples =
// samples - specular, clamped to 0 .. 255. Each colour's values are worked
// out once.
//
// The planes cover all pixelCount pixels; the diffuse samples outside the
// runs are left as they are, and so is the specular plane, which must be 0
// there (as ResetOutputs leaves it). `colourOutputs` is working room for a
// number per colour.
void ReconstructHighlights(const HighlightList& highlights, const double* clusterRatios,
                           size_t pixelCount, uint8_t* specularPlane, uint8_t* diffuseSamples,
                           uint32_t* colourOutputs);
