// Leader clustering of the highlight pixels' chromaticity points.
#pragma once

#include <cstdint>

#include "separation/chroma_point.h"

inline constexpr int32_t kMaxClusters = 100;

// Groups the pixels whose mask byte is 1 by the city-block distance of their
// points: in increasing pixel number, every ungrouped highlight pixel leads a
// new cluster that takes in each later ungrouped highlight pixel closer to the
// leader than `clusterThreshold`; then every highlight pixel is given the
// label of the nearest cluster centre (ties keep the lower label).
//
// Writes every byte of `labelPlane`: 0 for pixels that do not take part,
// 1 .. result for the others. Returns the cluster count (0 .. 100, a label may
// end with no pixel), or -1 when the grouping opened more than 100 clusters.
int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold);
