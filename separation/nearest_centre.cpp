#include "separation/nearest_centre.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "separation/chroma_grid.h"
#include "separation/run_spreader.h"

namespace {

// Distances and box bounds are rounded by less than 1e-13 here (see
// BoundsSuitForGrid); a centre is ruled out of a cell only when it is
// farther than this margin beyond the cell's nearest sure centre.
constexpr double kMargin = 1e-9;

// A rectangle of the chromaticity plane.
struct Box {
  double x0, x1, y0, y1;
};

// The nearest and the farthest city-block distance from a centre to a box.
double NearestDistance(const ChromaPoint& c, const Box& box) {
  const double dx = std::max({0.0, box.x0 - c.minChroma, c.minChroma - box.x1});
  const double dy = std::max({0.0, box.y0 - c.maxChroma, c.maxChroma - box.y1});
  return dx + dy;
}

double FarthestDistance(const ChromaPoint& c, const Box& box) {
  return std::max(c.minChroma - box.x0, box.x1 - c.minChroma) +
         std::max(c.maxChroma - box.y0, box.y1 - c.maxChroma);
}

// A grid of kCentreGridSide x kCentreGridSide cells over the points' box; for
// every cell the labels of the centres that can be nearest to a point in it.
//
// Why leaving out the others changes no label: let m be the smallest
// farthest-distance from a centre to the cell. A point in the cell lies
// within m of that centre, so its nearest distance is at most m. A centre
// whose nearest distance to the cell exceeds m + kMargin lies farther from
// every point in the cell by more than the margin, which outweighs all
// rounding: its computed distance is strictly greater than some candidate's,
// so it can neither be the nearest nor tie with it. The candidates keep
// increasing label order, so the first nearest among them is the first
// nearest of all. Cells are padded by kMargin, which covers points that
// rounding puts into a cell from just outside it.
class CentreGrid {
 public:
  CentreGrid(const ChromaBounds& bounds, int32_t clusterCount, const ChromaPoint* centres,
             ClusterScratch& scratch)
      : begin_(scratch.candidateBegin.get()), labels_(scratch.candidateLabels.get()) {
    if (BoundsSuitForGrid(bounds) && CentresSuitForGrid(clusterCount, centres)) {
      originX_ = bounds.minChromaLow;
      originY_ = bounds.maxChromaLow;
      width_ = (bounds.minChromaHigh - originX_) / kCentreGridSide;
      height_ = (bounds.maxChromaHigh - originY_) / kCentreGridSide;
      inverseWidth_ = width_ > 0.0 ? 1.0 / width_ : 0.0;
      inverseHeight_ = height_ > 0.0 ? 1.0 / height_ : 0.0;
      side_ = kCentreGridSide;
    }
    uint32_t next = 0;
    for (int cell = 0; cell < side_ * side_; ++cell) {
      begin_[cell] = next;
      next += side_ == 1 ? ListEveryCentre(clusterCount, labels_)
                         : ListCandidates(CellBox(cell), clusterCount, centres, labels_ + next);
    }
    begin_[side_ * side_] = next;
  }

  int Cell(const ChromaPoint& point) const {
    const int column = CellIndex((point.minChroma - originX_) * inverseWidth_, side_);
    const int row = CellIndex((point.maxChroma - originY_) * inverseHeight_, side_);
    return row * side_ + column;
  }
  const uint8_t* CandidatesBegin(int cell) const { return labels_ + begin_[cell]; }
  const uint8_t* CandidatesEnd(int cell) const { return labels_ + begin_[cell + 1]; }

 private:
  // Centres far from the points' box are fine; what the margin needs is
  // that none is so far out that its distances round by more than 1e-13.
  static bool CentresSuitForGrid(int32_t clusterCount, const ChromaPoint* centres) {
    for (int32_t k = 1; k <= clusterCount; ++k) {
      if (!(std::fabs(centres[k].minChroma) <= 8.0 && std::fabs(centres[k].maxChroma) <= 8.0)) {
        return false;
      }
    }
    return true;
  }

  Box CellBox(int cell) const {
    const int column = cell % side_;
    const int row = cell / side_;
    return Box{originX_ + column * width_ - kMargin, originX_ + (column + 1) * width_ + kMargin,
               originY_ + row * height_ - kMargin, originY_ + (row + 1) * height_ + kMargin};
  }

  // Without a grid every centre is a candidate: the plain comparison.
  static uint32_t ListEveryCentre(int32_t clusterCount, uint8_t* out) {
    for (int32_t k = 1; k <= clusterCount; ++k) out[k - 1] = static_cast<uint8_t>(k);
    return static_cast<uint32_t>(clusterCount);
  }

  // Writes the candidate labels of one cell, increasing; returns how many.
  static uint32_t ListCandidates(const Box& box, int32_t clusterCount, const ChromaPoint* centres,
                                 uint8_t* out) {
    uint32_t written = 0;
    double sureDistance = HUGE_VAL;
    for (int32_t k = 1; k <= clusterCount; ++k) {
      sureDistance = std::min(sureDistance, FarthestDistance(centres[k], box));
    }
    for (int32_t k = 1; k <= clusterCount; ++k) {
      if (NearestDistance(centres[k], box) <= sureDistance + kMargin) {
        out[written++] = static_cast<uint8_t>(k);
      }
    }
    return written;
  }

  uint32_t* begin_;
  uint8_t* labels_;
  double originX_ = 0.0, originY_ = 0.0;
  double width_ = 0.0, height_ = 0.0;
  double inverseWidth_ = 0.0, inverseHeight_ = 0.0;
  int side_ = 1;
};

}  // namespace

void ComputeClusterCentres(const HighlightList& highlights, int32_t clusterCount,
                           ChromaPoint* centres) {
  ChromaPoint sums[kMaxClusters + 1] = {};
  int32_t memberCounts[kMaxClusters + 1] = {};
  const ChromaPoint* const points = highlights.points;
  // Each cluster's sums grow one pixel at a time in increasing pixel number.
  // The pixels come in chunks of one label, whose running sums are held in
  // locals (registers) for the chunk; the additions are the same, in the
  // same order.
  RunSpreader spreader(highlights);
  for (size_t count = spreader.Spread(); count > 0; count = spreader.Spread()) {
    const uint32_t* const colourOfPixel = spreader.colours();
    const uint8_t k = spreader.label();
    ChromaPoint sum = sums[k];
    for (size_t i = 0; i < count; ++i) {
      const ChromaPoint& point = points[colourOfPixel[i]];
      sum.minChroma += point.minChroma;
      sum.maxChroma += point.maxChroma;
    }
    sums[k] = sum;
    memberCounts[k] += static_cast<int32_t>(count);
  }
  // Label 0 (a point that joined no cluster) was summed only to keep the
  // loop simple; it is not a cluster.
  for (int32_t k = 1; k <= clusterCount; ++k) {
    centres[k].minChroma = sums[k].minChroma / static_cast<double>(memberCounts[k]);
    centres[k].maxChroma = sums[k].maxChroma / static_cast<double>(memberCounts[k]);
  }
}

void AssignNearestCentres(const HighlightList& highlights, int32_t clusterCount,
                          const ChromaPoint* centres, ClusterScratch& scratch) {
  const size_t count = highlights.colourCount;
  const ChromaPoint* const points = highlights.points;
  uint8_t* const labels = highlights.labels;
  if (clusterCount == 1) {
    std::memset(labels, 1, count);
    return;
  }
  const CentreGrid grid(highlights.bounds, clusterCount, centres, scratch);
  for (size_t i = 0; i < count; ++i) {
    const ChromaPoint point = points[i];
    const int cell = grid.Cell(point);
    const uint8_t* candidate = grid.CandidatesBegin(cell);
    const uint8_t* const last = grid.CandidatesEnd(cell);
    uint8_t bestLabel = *candidate;
    if (candidate + 1 != last) {  // one candidate is the nearest without a distance
      double bestDistance = CityBlockDistance(point, centres[bestLabel]);
      for (++candidate; candidate != last; ++candidate) {
        const double distance = CityBlockDistance(point, centres[*candidate]);
        if (distance < bestDistance) {
          bestDistance = distance;
          bestLabel = *candidate;
        }
      }
    }
    labels[i] = bestLabel;
  }
}
