#include "separation/leader_grouping.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "separation/chroma_grid.h"

namespace {

// A grid of square cells a little wider than the threshold. A point closer
// to the leader than the threshold then lies in the leader's cell or in one
// of the eight around it: along each axis the two differ by less than the
// threshold, so their cell positions differ by less than 1 / (1 + 1e-6) plus
// rounding far below 1e-6. Only those nine cells are searched; the grid never
// decides a membership, it only skips points that cannot join.
//
// The grid has at most kGroupingGridSide cells a side (wider cells are still
// correct). When every cell's neighbourhood covers the whole grid, or the box
// is unsuitable, it collapses to one cell, which is the plain list.
class GroupingGrid {
 public:
  GroupingGrid(const ChromaBounds& bounds, double threshold) {
    if (!BoundsSuitForGrid(bounds)) return;
    originX_ = bounds.minChromaLow;
    originY_ = bounds.maxChromaLow;
    const double width = bounds.minChromaHigh - originX_;
    const double height = bounds.maxChromaHigh - originY_;
    const double side = std::max(
        {threshold * (1.0 + 1e-6), width / kGroupingGridSide, height / kGroupingGridSide, 1e-12});
    const double inverseSide = 1.0 / side;
    const int columns = CellIndex(width * inverseSide, kGroupingGridSide) + 1;
    const int rows = CellIndex(height * inverseSide, kGroupingGridSide) + 1;
    if (columns <= 2 && rows <= 2) return;
    inverseSide_ = inverseSide;
    columns_ = columns;
    rows_ = rows;
  }

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cellCount() const { return columns_ * rows_; }
  int Column(const ChromaPoint& point) const {
    return CellIndex((point.minChroma - originX_) * inverseSide_, columns_);
  }
  int Row(const ChromaPoint& point) const {
    return CellIndex((point.maxChroma - originY_) * inverseSide_, rows_);
  }
  int Cell(const ChromaPoint& point) const { return Row(point) * columns_ + Column(point); }

 private:
  double originX_ = 0.0;
  double originY_ = 0.0;
  double inverseSide_ = 0.0;
  int columns_ = 1;
  int rows_ = 1;
};

// The ungrouped points of every cell: a counting sort of the point numbers
// by cell, keeping increasing point numbers within each cell.
class CellLists {
 public:
  CellLists(const HighlightList& highlights, const GroupingGrid& grid, ClusterScratch& scratch)
      : members_(scratch.cellMembers.get()),
        begin_(scratch.cellBegin.get()),
        end_(scratch.cellEnd.get()) {
    const uint32_t count = static_cast<uint32_t>(highlights.colourCount);
    const int cells = grid.cellCount();
    if (cells == 1) {
      std::iota(members_, members_ + count, 0u);
      begin_[0] = 0;
      end_[0] = count;
      return;
    }
    std::fill(end_, end_ + cells, 0u);
    for (uint32_t i = 0; i < count; ++i) ++end_[grid.Cell(highlights.points[i])];
    uint32_t next = 0;
    for (int cell = 0; cell < cells; ++cell) {
      begin_[cell] = next;
      next += end_[cell];
      end_[cell] = begin_[cell];
    }
    for (uint32_t i = 0; i < count; ++i) members_[end_[grid.Cell(highlights.points[i])]++] = i;
  }

  // Gives `label` to the cell's ungrouped points that lie closer to `leader`
  // than `threshold` and drops them from the cell; the rest keep their order.
  void TakeNear(int cell, const ChromaPoint& leader, double threshold, const ChromaPoint* points,
                uint8_t* labels, uint8_t label) {
    uint32_t* kept = members_ + begin_[cell];
    const uint32_t* const last = members_ + end_[cell];
    for (const uint32_t* member = kept; member != last; ++member) {
      const uint32_t j = *member;
      const bool joins = CityBlockDistance(leader, points[j]) < threshold;
      labels[j] = joins ? label : 0;  // an ungrouped point's label is 0
      *kept = j;
      kept += joins ? 0 : 1;
    }
    end_[cell] = static_cast<uint32_t>(kept - members_);
  }

 private:
  uint32_t* members_;
  uint32_t* begin_;
  uint32_t* end_;
};

}  // namespace

int32_t GroupAroundLeaders(const HighlightList& highlights, double clusterThreshold,
                           ClusterScratch& scratch) {
  const size_t count = highlights.colourCount;
  const ChromaPoint* const points = highlights.points;
  uint8_t* const labels = highlights.labels;
  std::memset(labels, 0, count);
  const GroupingGrid grid(highlights.bounds, clusterThreshold);
  CellLists cells(highlights, grid, scratch);

  int32_t clusterCount = 0;
  for (size_t i = 0; i < count; ++i) {
    // The next leader is the next point still ungrouped: label 0.
    const void* ungrouped = std::memchr(labels + i, 0, count - i);
    if (ungrouped == nullptr) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(ungrouped) - labels);
    // Every later point can only add clusters, so the limit can be called as
    // soon as it is passed.
    if (clusterCount == kMaxClusters) return -1;
    ++clusterCount;
    const ChromaPoint leader = points[i];
    const int column = grid.Column(leader);
    const int row = grid.Row(leader);
    for (int r = std::max(row - 1, 0); r <= std::min(row + 1, grid.rows() - 1); ++r) {
      for (int c = std::max(column - 1, 0); c <= std::min(column + 1, grid.columns() - 1); ++c) {
        cells.TakeNear(r * grid.columns() + c, leader, clusterThreshold, points, labels,
                       static_cast<uint8_t>(clusterCount));
      }
    }
  }
  return clusterCount;
}
