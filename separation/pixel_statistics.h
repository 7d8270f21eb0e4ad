// The first two stages of the separation pass: per-pixel statistics, then the
// highlight mask and the chromaticity point of every highlight pixel.
//
// All planes are indexed by pixel number p (column-major, see RawImage) and
// `inputSamples` holds red, green, blue of pixel p at 3p, 3p + 1, 3p + 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/highlight_list.h"

// Fills the minimum, maximum and range (max - min) planes and returns the
// mean of the minimum over all pixels (meanMin); 0 for an empty image.
double ComputePixelStatistics(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                              uint8_t* maxPlane, uint8_t* rangePlane);

// Marks as highlight pixels (mask 1) those whose minimum lies strictly above
// meanMin, every other pixel 0, and packs every highlight pixel, in
// increasing pixel number, into `highlights` (pixel number and chromaticity
// point; its arrays have room for every pixel) together with the bounds of
// the points. Labels are left to the clustering.
//
// The point of a pixel: its samples lowered by meanMin - min, so that their
// minimum becomes meanMin, divided by their total a2 + (a1 + a0); blue's
// chromaticity is the remainder (1 - c0) - c1. Its smallest and largest
// chromaticity are the point's two coordinates.
void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  HighlightList& highlights);
