#include "separation/fast/outputs.h"

#include <algorithm>

#include "separation/byte_threshold.h"
#include "separation/fast/label_lines.h"
#include "separation/parallel.h"

namespace highlights::fast {

void WriteOutputs(const PassImages& images, double meanMin, int32_t clusterCount,
                  const uint8_t* lineMaxima, const uint8_t* labels, const double* ratios,
                  const kernels::KernelTable& kernels, uint8_t* labelRowsOfThreads) {
  const size_t height = static_cast<size_t>(images.height);
  const bool labelsRead = clusterCount > 1;
  const int highlightAbove = ByteThreshold(meanMin);
  const kernels::OutputParameters parameters{highlightAbove, ratios, std::max(clusterCount, 0)};
  const size_t linesPerRow = LinesPerRow(images.width);
  const auto maximaOfRow = [&](int32_t y) {
    return RowFromTop(lineMaxima, linesPerRow, images.height, y);
  };
  constexpr size_t kTileColumns = kernels::kMinimaLine;
  ForEachStrip(
      images.width, images.height, kOutputBlocks,
      [&](int32_t first, int32_t columns, int32_t top, int32_t rows) {
        const size_t x = static_cast<size_t>(first);  // a whole number of lines
        const size_t rowLength = static_cast<size_t>(columns);
        uint8_t* const rowLabels =
            labelRowsOfThreads + static_cast<size_t>(ThreadSlot()) * LabelRowBytes(images.width);
        for (size_t tile = 0; labelsRead && tile < rowLength; tile += kTileColumns) {
          const size_t line = (x + tile) / kTileColumns;
          // Line maxima go by rows in the bitmap's order, bottom row first.
          if (!AnyHighlightInLines(maximaOfRow(top) + line, -static_cast<ptrdiff_t>(linesPerRow),
                                   static_cast<size_t>(rows), highlightAbove)) {
            continue;
          }
          kernels.labelRows(labels + (x + tile) * height + static_cast<size_t>(top), height,
                            std::min(kTileColumns, rowLength - tile), static_cast<size_t>(rows),
                            rowLabels + tile, rowLength);
        }
        // From the block's bottom row up: the bitmaps store their rows bottom
        // row first, so the rows of input and outputs are then each one
        // stream in the order they lie in memory, as the processor reads
        // ahead best.
        for (int32_t r = rows - 1; r >= 0; --r) {
          const int32_t y = top + r;
          const uint8_t* in = RowFromTop(images.input, images.inputStride, images.height, y);
          uint8_t* diffuse = RowFromTop(images.diffuse, images.diffuseStride, images.height, y);
          uint8_t* specular = RowFromTop(images.specular, images.specularStride, images.height, y);
          kernels.outputs({in + 3 * x, rowLength, maximaOfRow(y) + x / kTileColumns,
                           labelsRead ? rowLabels + static_cast<size_t>(r) * rowLength : nullptr,
                           diffuse + 3 * x, specular + x},
                          parameters);
        }
      });
}

}  // namespace highlights::fast
