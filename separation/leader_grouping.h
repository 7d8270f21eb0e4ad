// The grouping pass of the clustering.
#pragma once

#include <cstdint>

#include "separation/cluster_scratch.h"
#include "separation/highlight_list.h"

// In increasing pixel number, every point that no cluster holds yet leads a
// new cluster, which takes in every ungrouped point whose city-block distance
// to the leader's own point is below `clusterThreshold` (never a running mean,
// never another member: membership does not chain).
//
// The points are the list's colours, in the order of their first pixels:
// the pixels of a colour join and leave clusters together, and the first
// ungrouped pixel is always the first pixel of an ungrouped colour. Writes
// highlights.labels: 1 .. count for every colour that joined a cluster, 0
// for the others (with a positive threshold every leader joins its own, so
// only a point that is not a number stays out). Returns the cluster count,
// or -1 as soon as more than kMaxClusters clusters would open; the labels
// then hold no grouping. `scratch` needs room for highlights.colourCount
// points.
int32_t GroupAroundLeaders(const HighlightList& highlights, double clusterThreshold,
                           ClusterScratch& scratch);
