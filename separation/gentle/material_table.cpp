#include "separation/gentle/material_table.h"

namespace highlights::gentle {

void CellHistogram::Merge(const CellHistogram& other) {
  for (int i = 0; i < kCellCount; ++i) {
    cells[i].pixels += other.cells[i].pixels;
    cells[i].minimumSum += other.cells[i].minimumSum;
    cells[i].rangeSum += other.cells[i].rangeSum;
  }
}

MaterialTable FindMaterials(const CellHistogram& histogram, uint64_t populated) {
  MaterialTable table;
  table.shade.fill(MaterialTable::kNone);
  for (int hue = 0; hue < kHueBins; ++hue) {
    const CellTotals* cells = histogram.cells.data() + hue * kSaturationBins;
    double* shade = table.shade.data() + hue * kSaturationBins;
    // From the most saturated cell down, carrying the nearest material seen.
    double above = MaterialTable::kNone;
    bool inRun = false;
    for (int s = kSaturationBins - 1; s >= 0; --s) {
      const bool material = cells[s].pixels >= populated && cells[s].rangeSum > 0;
      if (material) {
        if (!inRun) ++table.materialCount;
        above = static_cast<double>(cells[s].minimumSum) / static_cast<double>(cells[s].rangeSum);
        shade[s] = MaterialTable::kNone;
      } else {
        shade[s] = above;
      }
      inRun = material;
    }
  }
  return table;
}

}  // namespace highlights::gentle
