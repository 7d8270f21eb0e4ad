// The materials of a picture, as the gentle pass finds them: cells of the
// hue x saturation histogram that hold enough pixels to be a surface rather
// than the scattered pixels of a highlight.
#pragma once

#include <array>
#include <cstdint>

#include "separation/gentle/colour_cells.h"

namespace highlights::gentle {

// Integer totals, so that adding the threads' histograms in any order gives
// the same table.
struct CellTotals {
  uint64_t pixels = 0;
  uint64_t minimumSum = 0;
  uint64_t rangeSum = 0;
};

struct CellHistogram {
  std::array<CellTotals, kCellCount> cells{};

  // Counts the pixels of `totals` into `cell`.
  void Add(uint32_t cell, const CellTotals& totals) {
    CellTotals& c = cells[cell];
    c.pixels += totals.pixels;
    c.minimumSum += totals.minimumSum;
    c.rangeSum += totals.rangeSum;
  }
};

// For every cell, the shade of the material that a pixel of the cell would
// be a highlight on: the material's diffuse minimum per level of range,
// minimum / range, which is the same at every brightness of one material.
// A pixel's specular value is then its minimum - range x shade.
struct MaterialTable {
  // The cell is a material's diffuse colour, or no material lies above it.
  static constexpr double kNone = -1.0;
  std::array<double, kCellCount> shade{};
  int32_t materialCount = 0;
};

// A cell is populated when it holds at least `populated` pixels; a run of
// populated cells along the saturation axis is one material, left alone,
// whose shade is that of its fullest cell. Every cell on the less saturated
// side of a run takes the shade of the nearest material above it in its own
// hue bin: a white highlight only ever lowers the saturation of a surface.
// The `margin` cells just above a run, when not populated, are left alone.
MaterialTable FindMaterials(const CellHistogram& histogram, uint64_t populated, int margin);

}  // namespace highlights::gentle
