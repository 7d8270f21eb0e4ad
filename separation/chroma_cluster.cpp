#include "separation/chroma_cluster.h"

#include <cmath>
#include <cstring>

#include "separation/leader_grouping.h"
#include "separation/nearest_centre.h"
#include "separation/run_fill.h"

namespace {

// A threshold that is not positive (or not a number) lets no point join any
// cluster, not even its leader's: every pixel opens a cluster that stays
// empty. Those clusters' centres are 0 / 0, not a number, so no distance to
// them is ever smaller than another and every pixel keeps the first label.
int32_t LeadEmptyClusters(HighlightList& highlights) {
  if (highlights.pixelCount > static_cast<size_t>(kMaxClusters)) return -1;
  std::memset(highlights.labels, 1, highlights.colourCount);
  return static_cast<int32_t>(highlights.pixelCount);
}

// The list's arrays and the clustering's scratch for one call of the plane
// interface, with room for a run per highlight pixel. Each run has a colour
// of its own.
struct OwnedList {
  Plane<uint32_t> starts;
  Plane<uint32_t> ends;
  Plane<uint32_t> colours;
  Plane<ChromaPoint> points;
  Plane<uint8_t> labels;
  ClusterScratch scratch;

  bool Allocate(size_t count) {
    return AllocatePlane(starts, count) && AllocatePlane(ends, count) &&
           AllocatePlane(colours, count) && AllocatePlane(points, count) &&
           AllocatePlane(labels, count) && AllocateClusterScratch(scratch, count);
  }
};

// Packs the pixels with mask byte 1 into runs of neighbours with equal
// finite points (bit for bit: they get the same results; a point that is not
// finite is not even near itself, so each such pixel stays a run of its own).
void PackMaskedPixels(const ChromaPoint* chromaPoints, const uint8_t* maskPlane, size_t pixelCount,
                      HighlightList& highlights) {
  ChromaBoundsTracker bounds;
  size_t runs = 0;
  for (size_t p = 0; p < pixelCount; ++p) {
    if (maskPlane[p] != 1) continue;
    const ChromaPoint& point = chromaPoints[p];
    const bool continues = runs > 0 && highlights.runEnds[runs - 1] == p &&
                           std::isfinite(point.minChroma) && std::isfinite(point.maxChroma) &&
                           std::memcmp(&point, &highlights.points[runs - 1], sizeof point) == 0;
    if (!continues) {
      highlights.runStarts[runs] = static_cast<uint32_t>(p);
      highlights.runColours[runs] = static_cast<uint32_t>(runs);
      highlights.points[runs] = chromaPoints[p];
      bounds.Add(chromaPoints[p]);
      ++runs;
    }
    highlights.runEnds[runs - 1] = static_cast<uint32_t>(p + 1);
    ++highlights.pixelCount;
  }
  highlights.runCount = runs;
  highlights.colourCount = runs;
  highlights.bounds = bounds.Bounds();
}

}  // namespace

void WriteLabelPlane(const HighlightList& highlights, uint8_t* labelPlane, size_t pixelCount) {
  const uint32_t* const starts = highlights.runStarts;
  const uint32_t* const ends = highlights.runEnds;
  const uint32_t* const colours = highlights.runColours;
  const uint8_t* const labels = highlights.labels;
  std::memset(labelPlane, 0, pixelCount);
  for (size_t r = 0; r < highlights.runCount; ++r) {
    FillRunBytes(labelPlane, pixelCount, starts[r], ends[r], labels[colours[r]]);
  }
}

int32_t ClusterHighlights(HighlightList& highlights, double clusterThreshold,
                          ClusterScratch& scratch) {
  if (highlights.colourCount == 0) return 0;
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
  if (clusterCount < 0) std::memset(highlights.labels, 0, highlights.colourCount);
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
  HighlightList highlights;
  highlights.runStarts = owned.starts.get();
  highlights.runEnds = owned.ends.get();
  highlights.runColours = owned.colours.get();
  highlights.points = owned.points.get();
  highlights.labels = owned.labels.get();
  PackMaskedPixels(chromaPoints, maskPlane, pixelCount, highlights);
  const int32_t clusterCount = ClusterHighlights(highlights, clusterThreshold, owned.scratch);
  WriteLabelPlane(highlights, labelPlane, pixelCount);
  return clusterCount;
}
