// ClusterScratch: the working storage of the clustering, allocated once for
// a given number of points so that clustering allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/cluster_limit.h"
#include "separation/plane.h"

// The grouping sorts the points into a grid of at most this many cells a
// side; the reassignment looks up its candidate centres in a coarser one.
inline constexpr int kGroupingGridSide = 128;
inline constexpr int kCentreGridSide = 32;

struct ClusterScratch {
  size_t capacity = 0;             // points it has room for
  Plane<uint32_t> cellMembers;     // capacity: point numbers, cell by cell
  Plane<uint32_t> cellBegin;       // per grouping cell: first member
  Plane<uint32_t> cellEnd;         // per grouping cell: one past the last ungrouped member
  Plane<uint32_t> candidateBegin;  // per centre cell, plus one: start of its candidates
  Plane<uint8_t> candidateLabels;  // per centre cell: up to kMaxClusters labels
};

// Room for `capacity` points. False (and nothing kept) when memory runs out.
bool AllocateClusterScratch(ClusterScratch& scratch, size_t capacity);
