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

  void Add(const PixelColour& colour) {
    CellTotals& c = cells[colour.cell];
    ++c.pixels;
    c.minimumSum += colour.minimum;
    c.rangeSum += colour.range;
  }
  void Merge(const CellHistogram& other);
};

// For every cell, the shade of the material that a pixel of the cell would
// be a highlight on: the material's diffuse minimum per level of range,
// minimum / range, which is the same at every brightness of one material.
// A pixel's specular value is then its minimum - range x shade.
struct MaterialTable {
  static constexpr double kNone = -1.0;  // the cell is a material itself, or none lies above it
  std::array<double, kCellCount> shade{};
  int32_t materialCount = 0;  // runs of populated cells along the saturation axis
};

// A cell is a material when it holds at least `populated` pixels. Any other
// cell takes the nearest material of its own hue bin on the more saturated
// side: a white highlight only ever lowers the saturation of a surface.
MaterialTable FindMaterials(const CellHistogram& histogram, uint64_t populated);

}  // namespace highlights::gentle
