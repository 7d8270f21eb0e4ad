// Leader clustering of the highlight pixels' chromaticity points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_point.h"
#include "separation/cluster_limit.h"
#include "separation/cluster_scratch.h"
#include "separation/highlight_list.h"

// Groups the pixels whose mask byte is 1 by the city-block distance of their
// points: in increasing pixel number, every ungrouped highlight pixel leads a
// new cluster that takes in each later ungrouped highlight pixel closer to the
// leader than `clusterThreshold`; then every highlight pixel is given the
// label of the nearest cluster centre (ties keep the lower label).
//
// Writes every byte of `labelPlane`: 0 for pixels that do not take part,
// 1 .. result for the others. Returns the cluster count (0 .. 100, a label may
// end with no pixel), or -1 when the grouping opened more than 100 clusters,
// or when its working memory could not be had; after -1 every label is 0.
// Only the entries of highlight pixels in `chromaPoints` are read.
int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold);

// The same clustering of a packed list of highlight pixels, with the working
// storage given (room for at least highlights.colourCount points), so that
// it allocates nothing. Writes highlights.labels, one per colour (all 0
// after -1), and returns the same result.
int32_t ClusterHighlights(HighlightList& highlights, double clusterThreshold,
                          ClusterScratch& scratch);

// Writes every byte of the pixelCount-byte label plane from a clustered
// list: each run's label (its colour's) over its pixels, 0 everywhere else.
void WriteLabelPlane(const HighlightList& highlights, uint8_t* labelPlane, size_t pixelCount);
