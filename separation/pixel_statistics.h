// The first two stages of the separation pass: per-pixel statistics, then the
// highlight mask and the chromaticity point of every highlight pixel.
//
// All planes are indexed by pixel number p (column-major, see RawImage) and
// `inputSamples` holds red, green, blue of pixel p at 3p, 3p + 1, 3p + 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_point.h"

// Fills the minimum, maximum and range (max - min) planes and returns the
// mean of the minimum over all pixels (meanMin).
double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane);

// Marks as highlight pixels (mask 1) those whose minimum lies strictly above
// meanMin, every other pixel 0, and writes the chromaticity point of every
// highlight pixel; the points of other pixels are left as they are.
void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  ChromaPoint* chromaPoints);
