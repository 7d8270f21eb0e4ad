// The first stage of the separation pass: per-pixel statistics.
//
// All planes are indexed by pixel number p (column-major, see RawImage) and
// `inputSamples` holds red, green, blue of pixel p at 3p, 3p + 1, 3p + 2.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the minimum, maximum and range (max - min) planes and returns the
// mean of the minimum over all pixels (meanMin); 0 for an empty image.
double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane);
