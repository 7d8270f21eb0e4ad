// The second stage of the separation pass: the highlight mask and the
// chromaticity point of every highlight pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/colour_table.h"
#include "separation/highlight_list.h"

// Marks as highlight pixels (mask 1) those whose minimum lies strictly above
// meanMin, every other pixel 0, and packs the highlight pixels, in
// increasing pixel number, into `highlights` as runs of equal neighbours and
// their colours, each colour with its samples, pixel count, chromaticity
// point and (maximum, range) pair, together with the box around the points
// (the arrays have room for a run and a colour per pixel, and one more).
// `colours` finds repeated colours. Labels are left to the clustering.
//
// The point of a pixel: its samples lowered by meanMin - min, so that their
// minimum becomes meanMin, divided by their total a2 + (a1 + a0); blue's
// chromaticity is the remainder (1 - c0) - c1. Its smallest and largest
// chromaticity are the point's two coordinates.
void ComputeHighlightChromaticity(const uint8_t* inputSamples, const uint8_t* minPlane,
                                  double meanMin, size_t pixelCount, uint8_t* maskPlane,
                                  HighlightList& highlights, ColourTable& colours);
