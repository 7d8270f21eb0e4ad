// The centres of the clusters and the reassignment of every point to the
// nearest of them.
#pragma once

#include <cstdint>

#include "separation/cluster_scratch.h"
#include "separation/highlight_list.h"

// centres[k], k = 1 .. clusterCount: the mean point of the points labelled
// k, the coordinates summed in increasing pixel number and divided by the
// member count (a cluster without members gets 0 / 0). Points with other
// labels are left out. centres has room for kMaxClusters + 1 entries.
void ComputeClusterCentres(const HighlightList& highlights, int32_t clusterCount,
                           ChromaPoint* centres);

// Gives every point the label of its nearest centre by city-block distance,
// once, against the centres as given; of equally near centres the lower
// label wins, as when each point compares centres 1 .. clusterCount in turn
// and moves only to a strictly nearer one. `scratch` holds the candidate
// lists of the centre grid.
void AssignNearestCentres(const HighlightList& highlights, int32_t clusterCount,
                          const ChromaPoint* centres, ClusterScratch& scratch);
