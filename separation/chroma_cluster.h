// Stage 3, clustering: leader clustering of the highlight pixels' points.
//
// In increasing pixel number, every highlight pixel that no earlier leader
// took becomes the leader of a new cluster, which takes in each later
// ungrouped highlight pixel whose point lies closer to the leader's point
// than the threshold (CityBlockDistance < threshold; members are compared
// with the leader's own point, never with each other). So a pixel's grouping
// label is the first leader within the threshold of it. More than
// kMaxClusters leaders make the clustering fail (-1). Otherwise each
// cluster's centre is the mean of its members' points, summed as doubles in
// increasing pixel number and divided by the member count, and every
// highlight pixel then takes the label of the nearest centre: the distances
// to centres 1, 2, ... are compared in that order with a strict `<`, so a
// tie keeps the lower label. A label may end with no pixel; it still counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/limits.h"
#include "separation/chroma_point.h"

namespace highlights {

// The clustering of one point per pixel. A pixel takes part if its mask
// byte is exactly 1. Writes every byte of `labelPlane`: 0 for pixels that do
// not take part, 1 .. result for the others. Returns the cluster count
// (0 .. 100), or -1 when the grouping opened more than 100 clusters (every
// label is then 0). Only the points of pixels that take part are read.
// `threads` 0 means the CPUs this process may run on.
int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold, int threads = 0);

}  // namespace highlights
