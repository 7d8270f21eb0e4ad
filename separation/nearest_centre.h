// The centres of the clusters and the reassignment of every point to the
// nearest of them.
#pragma once

#include <cstdint>

#include "separation/cluster_scratch.h"
#include "separation/highlight_list.h"

// centres[k], k = 1 .. clusterCount: the mean point of the pixels whose
// colour is labelled k, the coordinates summed pixel by pixel in increasing
// pixel number and divided by the pixel count (a cluster without pixels
// gets 0 / 0). Pixels with other labels are left out. centres has room for
// kMaxClusters + 1 entries.
void ComputeClusterCentres(const HighlightList& highlights, int32_t clusterCount,
                           ChromaPoint* centres);

// Gives every colour the label of the centre nearest its point by city-block distance,
// once, against the centres as given; of equally near centres the lower
// label wins, as when each point compares centres 1 .. clusterCount in turn
// and moves only to a strictly nearer one. `scratch` holds the candidate
// lists of the centre grid.
void AssignNearestCentres(const HighlightList& highlights, int32_t clusterCount,
                          const ChromaPoint* centres, ClusterScratch& scratch);
