#include "separation/gentle/material_table.h"

#include <algorithm>

namespace highlights::gentle {

MaterialTable FindMaterials(const CellHistogram& histogram, uint64_t populated, int margin) {
  MaterialTable table;
  table.shade.fill(MaterialTable::kNone);
  for (int hue = 0; hue < kHueBins; ++hue) {
    const CellTotals* cells = histogram.cells.data() + hue * kSaturationBins;
    double* shade = table.shade.data() + hue * kSaturationBins;
    auto isPopulated = [&](int s) { return cells[s].pixels >= populated && cells[s].rangeSum > 0; };
    // From the most saturated cell down. A run of populated cells is one
    // material, a surface whose saturation varies a little (texture, noise,
    // the faint edge of its highlights): all of it is left alone. Its
    // fullest cell holds its plain diffuse colour, whose shade carries on
    // below the run, to the next material.
    double carried = MaterialTable::kNone;
    int s = kSaturationBins - 1;
    while (s >= 0) {
      if (!isPopulated(s)) {
        shade[s--] = carried;
        continue;
      }
      // The cells just above the run are the thin end of its spread, not
      // highlights on a more saturated material.
      for (int c = s + 1; c <= std::min(s + margin, kSaturationBins - 1) && !isPopulated(c); ++c) {
        shade[c] = MaterialTable::kNone;
      }
      int fullest = s;
      for (; s >= 0 && isPopulated(s); --s) {
        if (cells[s].pixels > cells[fullest].pixels) fullest = s;
      }
      ++table.materialCount;
      carried = static_cast<double>(cells[fullest].minimumSum) /
                static_cast<double>(cells[fullest].rangeSum);
    }
  }
  return table;
}

}  // namespace highlights::gentle
