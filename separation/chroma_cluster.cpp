#include "separation/chroma_cluster.h"

#include <cstring>

#include "separation/leader_grouping.h"
#include "separation/nearest_centre.h"

namespace {

// A threshold that is not positive (or not a number) lets no point join any
// cluster, not even its leader's: every point opens a cluster that stays
// empty. Those clusters' centres are 0 / 0, not a number, so no distance to
// them is ever smaller than another and every point keeps the first label.
int32_t LeadEmptyClusters(HighlightList& highlights) {
  if (highlights.count > static_cast<size_t>(kMaxClusters)) return -1;
  std::memset(highlights.labels, 1, highlights.count);
  return static_cast<int32_t>(highlights.count);
}

// The list's working arrays and the clustering's scratch for one call of the
// plane interface.
struct OwnedList {
  Plane<uint32_t> pixels;
  Plane<ChromaPoint> points;
  Plane<uint8_t> labels;
  ClusterScratch scratch;

  bool Allocate(size_t count) {
    return AllocatePlane(pixels, count) && AllocatePlane(points, count) &&
           AllocatePlane(labels, count) && AllocateClusterScratch(scratch, count);
  }
};

// Writes every byte of the label plane in one sweep: the labels of the
// listed pixels, 0 in the gaps between them.
void WriteLabelPlane(const HighlightList& highlights, uint8_t* labelPlane, size_t pixelCount) {
  const uint32_t* const pixels = highlights.pixels;
  const uint8_t* const labels = highlights.labels;
  size_t next = 0;  // the first pixel not written yet
  for (size_t i = 0; i < highlights.count; ++i) {
    const size_t p = pixels[i];
    if (p > next) std::memset(labelPlane + next, 0, p - next);
    labelPlane[p] = labels[i];
    next = p + 1;
  }
  std::memset(labelPlane + next, 0, pixelCount - next);
}

}  // namespace

int32_t ClusterHighlights(HighlightList& highlights, uint8_t* labelPlane, size_t pixelCount,
                          double clusterThreshold, ClusterScratch& scratch) {
  if (highlights.count == 0) {
    std::memset(labelPlane, 0, pixelCount);
    return 0;
  }

  int32_t clusterCount = 0;
  if (clusterThreshold > 0) {
    clusterCount = GroupAroundLeaders(highlights, clusterThreshold, scratch);
    if (clusterCount > 0) {
      ChromaPoint centres[kMaxClusters + 1] = {};
      ComputeClusterCentres(highlights, clusterCount, centres);
      AssignNearestCentres(highlights, clusterCount, centres, scratch);
    }
  } else {
    clusterCount = LeadEmptyClusters(highlights);
  }
  if (clusterCount < 0) std::memset(highlights.labels, 0, highlights.count);
  WriteLabelPlane(highlights, labelPlane, pixelCount);
  return clusterCount;
}

int32_t ClusterChromaticity(const ChromaPoint* chromaPoints, const uint8_t* maskPlane,
                            uint8_t* labelPlane, int32_t width, int32_t height,
                            double clusterThreshold) {
  if (width <= 0 || height <= 0) return 0;
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::memset(labelPlane, 0, pixelCount);
  // The packed list holds pixel numbers in 32 bits; the separation run never
  // gets near that size.
  if (pixelCount > UINT32_MAX) return -1;
  size_t count = 0;
  for (size_t p = 0; p < pixelCount; ++p) count += maskPlane[p] == 1 ? 1 : 0;

  OwnedList owned;
  if (!owned.Allocate(count)) return -1;
  HighlightList highlights{owned.pixels.get(), owned.points.get(), owned.labels.get(), 0, {}};
  ChromaBoundsTracker bounds;
  for (size_t p = 0; p < pixelCount; ++p) {
    if (maskPlane[p] != 1) continue;
    highlights.pixels[highlights.count] = static_cast<uint32_t>(p);
    highlights.points[highlights.count] = chromaPoints[p];
    bounds.Add(chromaPoints[p]);
    ++highlights.count;
  }
  highlights.bounds = bounds.Bounds();
  return ClusterHighlights(highlights, labelPlane, pixelCount, clusterThreshold, owned.scratch);
}
