// HighlightList: the highlight pixels of an image packed in increasing pixel
// number, with what the clustering and the ratio stages need of each.
//
// The later stages touch only the highlight pixels, usually a small part of
// the picture; walking a packed list keeps their work proportional to that
// part and their memory reads sequential.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_bounds.h"
#include "separation/chroma_point.h"

struct HighlightList {
  uint32_t* pixels = nullptr;     // pixel numbers, increasing
  ChromaPoint* points = nullptr;  // points[i]: the chromaticity point of pixels[i]
  uint8_t* labels = nullptr;      // labels[i]: the cluster of pixels[i], once clustered
  size_t count = 0;
  ChromaBounds bounds;  // the box around points[0 .. count - 1]
};
