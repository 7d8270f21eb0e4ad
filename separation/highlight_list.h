// HighlightList: the highlight pixels of an image as runs of equal
// neighbours, and the distinct colours of those runs.
//
// A run is a stretch of consecutive pixel numbers whose three samples are
// equal; a colour is one set of three samples. Everything the later stages
// compute for a pixel depends on its samples and its cluster alone, and
// pixels with equal samples always share a cluster: they have the same
// point, so they join or leave every cluster together and are equally near
// every centre. So the stages work once per colour where they can, once per
// run where they write pixels, and per pixel only where the order of pixels
// matters (the sums of the cluster centres).
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_bounds.h"
#include "separation/chroma_point.h"

struct HighlightList {
  // Runs, in increasing pixel order.
  uint32_t* runStarts = nullptr;   // the first pixel of each run
  uint32_t* runEnds = nullptr;     // one past the last pixel of each run
  uint32_t* runColours = nullptr;  // the colour of each run's pixels
  size_t runCount = 0;
  size_t pixelCount = 0;  // the pixels of all runs together

  // Colours, numbered in the order of their first pixel. Two colours may
  // hold equal samples (when the search for repeated samples gives up);
  // that costs time, never exactness.
  uint32_t* colourSamples = nullptr;  // red | green << 8 | blue << 16
  uint32_t* colourPixels = nullptr;   // how many highlight pixels have the colour
  ChromaPoint* points = nullptr;      // the colour's chromaticity point
  uint16_t* pairs = nullptr;          // BytePair(maximum, range) of its samples
  uint8_t* labels = nullptr;          // its cluster, once clustered
  size_t colourCount = 0;
  ChromaBounds bounds;  // the box around points[0 .. colourCount - 1]
};
