// The reconstruction stage of the separation pass: the specular value and
// the diffuse samples of every highlight pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/highlight_list.h"

// For every pixel of the list's runs, with its maximum and range from its
// colour and the ratio of its cluster from `clusterRatios` (indexed by
// label; every entry finite and 0 or more): specular = max - range x ratio,
// rounded half away from zero and clamped at 0; diffuse samples = input
// samples - specular, clamped to 0 .. 255. Each colour's specular value is
// worked out once.
//
// The planes cover all pixelCount pixels and must hold, outside the runs,
// what they are to keep there: specular 0, diffuse samples equal to the
// input (as ResetOutputs leaves them); those pixels end unchanged.
// `colourSpecular` is working room for a byte per colour.
void ReconstructHighlights(const HighlightList& highlights, const double* clusterRatios,
                           const uint8_t* inputSamples, size_t pixelCount, uint8_t* specularPlane,
                           uint8_t* diffuseSamples, uint8_t* colourSpecular);

// The same, writing each run's cluster label over its pixels in the label
// plane too, in the same sweep over the runs: a plane that must be 0
// outside the runs. Together with the clustering this writes the label
// plane as WriteLabelPlane does, with one sweep less.
void ReconstructHighlightsAndLabels(const HighlightList& highlights, const double* clusterRatios,
                                    const uint8_t* inputSamples, size_t pixelCount,
                                    uint8_t* specularPlane, uint8_t* diffuseSamples,
                                    uint8_t* colourSpecular, uint8_t* labelPlane);
