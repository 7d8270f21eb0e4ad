/*
 * Sizes the clustering's planes from the point capacity and the grid sides, all or nothing.
 */
#include "separation/cluster_scratch.h"

bool AllocateClusterScratch(ClusterScratch& scratch, size_t capacity) {
  constexpr size_t kGroupingCells = size_t{kGroupingGridSide} * kGroupingGridSide;
  constexpr size_t kCentreCells = size_t{kCentreGridSide} * kCentreGridSide;
  scratch = ClusterScratch{};
  // The extra candidateBegin entry ends the last cell's range; 32 * 32 cells of 100 labels take
  // 102400 bytes.
  const bool allocated = AllocatePlane(scratch.cellMembers, capacity) &&
                         AllocatePlane(scratch.cellBegin, kGroupingCells) &&
                         AllocatePlane(scratch.cellEnd, kGroupingCells) &&
                         AllocatePlane(scratch.candidateBegin, kCentreCells + 1) &&
                         AllocatePlane(scratch.candidateLabels, kCentreCells * kMaxClusters);
  if (!allocated) {
    // Drops whatever was obtained before the failure.
    scratch = ClusterScratch{};
    return false;
  }
  scratch.capacity = capacity;
  return true;
}
