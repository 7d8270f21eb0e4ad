#include "separation/gentle/material_table.h"

namespace highlights::gentle {

void CellHistogram::Merge(const CellHistogram& other) {
  for (int i = 0; i < kCellCount; ++i) {
    cells[i].pixels += other.cells[i].pixels;
    cells[i].minimumSum += other.cells[i].minimumSum;
    cells[i].rangeSum += other.cells[i].rangeSum;
  }
}

MaterialTable FindMaterials(const CellHistogram& histogram, uint64_t populated,
                            double shareOfFullest) {
  MaterialTable table;
  table.shade.fill(MaterialTable::kNone);
  for (int hue = 0; hue < kHueBins; ++hue) {
    const CellTotals* cells = histogram.cells.data() + hue * kSaturationBins;
    double* shade = table.shade.data() + hue * kSaturationBins;
    auto isPopulated = [&](int s) { return cells[s].pixels >= populated && cells[s].rangeSum > 0; };
    // From the most saturated cell down, carrying the shade of the nearest
    // material above.
    double carried = MaterialTable::kNone;
    int s = kSaturationBins - 1;
    while (s >= 0) {
      if (!isPopulated(s)) {
        shade[s--] = carried;
        continue;
      }
      // A run of populated cells: its fullest cell is the material's
      // diffuse colour, and the run's cells that hold a fair share of that
      // are the material too (a texture spreads it over a few cells).
      const int runTop = s;
      int runBottom = s;
      int fullest = s;
      while (runBottom - 1 >= 0 && isPopulated(runBottom - 1)) {
        --runBottom;
        if (cells[runBottom].pixels > cells[fullest].pixels) fullest = runBottom;
      }
      ++table.materialCount;
      const double bar = shareOfFullest * static_cast<double>(cells[fullest].pixels);
      int materialBottom = fullest;
      while (materialBottom - 1 >= runBottom &&
             static_cast<double>(cells[materialBottom - 1].pixels) >= bar) {
        --materialBottom;
      }
      carried = static_cast<double>(cells[fullest].minimumSum) /
                static_cast<double>(cells[fullest].rangeSum);
      // Below the material, the run's thinner cells hold what a broad
      // highlight on it leaves: taken as highlights.
      for (int c = runTop; c >= runBottom; --c) {
        shade[c] = c >= materialBottom ? MaterialTable::kNone : carried;
      }
      s = runBottom - 1;
    }
  }
  return table;
}

}  // namespace highlights::gentle
