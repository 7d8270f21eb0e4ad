// How the per-pixel stages of the pass cut the picture: bands of kBlockRows
// rows, blocks of a band, strips of a block; where a row lies in the
// bitmap's rows (bottom row first) and where its line maxima lie.
//
// The per-pixel stages go by blocks of kBlockRows rows, the threads' shares
// of the work, worked through in strips. The planes are in pixel order
// (pixel numbers x * height + y): a column of a block is a contiguous
// stretch of them. The points take a strip kLanes rows at a time, a square
// of pixels at a time along them, reading the bitmap's rows ahead of
// themselves, and fill the lines of a column (some 19 of them) one after
// another while the strip keeps them at hand. The outputs turn a block's
// labels into rows and then go along the rows. The blocks of a band of rows
// share their pages.
#pragma once

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "separation/fast/kernels/kernels.h"
#include "separation/parallel.h"

namespace highlights::fast {

inline constexpr int32_t kBlockRows = 64;

// Blocks are as wide as their stage's layout allows, which keeps a thread
// on the strips of one band (faster on one thread than blocks of a strip),
// unless the picture then gives fewer than kLeastBlocksPerThread blocks to
// each thread: a small picture's blocks narrow, and its strips with them,
// so that the threads share the work evenly. Every width is
// kNarrowestColumns times a power of two, so that a strip starts at a
// multiple of kNarrowestColumns.
inline constexpr int32_t kNarrowestColumns = 64;
inline constexpr int64_t kLeastBlocksPerThread = 4;

// How a stage cuts its blocks: strips at most `strip` columns wide, blocks
// from `widestBlock` down to `narrowestBlock` columns.
struct StripLayout {
  int32_t strip;
  int32_t narrowestBlock;
  int32_t widestBlock;
};

inline int32_t BlockColumns(int32_t width, int32_t height, StripLayout layout) {
  const int64_t bands = (height + kBlockRows - 1) / kBlockRows;
  const int64_t wanted = kLeastBlocksPerThread * tbb::this_task_arena::max_concurrency();
  int32_t columns = layout.widestBlock;
  while (columns > layout.narrowestBlock && bands * ((width + columns - 1) / columns) < wanted) {
    columns /= 2;
  }
  return columns;
}

// Calls work(firstColumn, columnCount, firstRow, rowCount) for the strips
// of the picture's blocks, on the arena's threads.
template <typename Work>
void ForEachStrip(int32_t width, int32_t height, StripLayout layout, const Work& work) {
  const int32_t blockColumns = BlockColumns(width, height, layout);
  const int32_t stripColumns = std::min(layout.strip, blockColumns);
  const int32_t bands = (height + kBlockRows - 1) / kBlockRows;
  const int32_t blocksPerBand = (width + blockColumns - 1) / blockColumns;
  ParallelFor(bands * blocksPerBand, [&](int32_t b) {
    const int32_t y = (b / blocksPerBand) * kBlockRows;
    const int32_t rows = std::min(kBlockRows, height - y);
    const int32_t blockEnd = std::min(width, (b % blocksPerBand + 1) * blockColumns);
    for (int32_t x = (b % blocksPerBand) * blockColumns; x < blockEnd; x += stripColumns) {
      work(x, std::min(stripColumns, blockEnd - x), y, rows);
    }
  });
}

// The strips, numbered band by band on the grid of the narrowest ones: a
// strip is known by its first column.
inline size_t StripsPerBand(int32_t width) {
  return static_cast<size_t>((width + kNarrowestColumns - 1) / kNarrowestColumns);
}
inline size_t StripCount(int32_t width, int32_t height) {
  return StripsPerBand(width) * static_cast<size_t>((height + kBlockRows - 1) / kBlockRows);
}
inline size_t StripIndex(int32_t width, int32_t firstColumn, int32_t topRow) {
  return static_cast<size_t>(topRow / kBlockRows) * StripsPerBand(width) +
         static_cast<size_t>(firstColumn / kNarrowestColumns);
}

// Row y counted from the top, in rows stored bottom row first.
template <typename Byte>
Byte* RowFromTop(Byte* bottomRow, size_t stride, int32_t height, int32_t y) {
  return bottomRow + static_cast<size_t>(height - 1 - y) * stride;
}

// The step from a pixel of a bitmap to the one below it: rows are stored
// bottom row first.
inline ptrdiff_t DownStep(size_t stride) { return -static_cast<ptrdiff_t>(stride); }

// Entries of the line maxima per row.
inline size_t LinesPerRow(int32_t width) {
  return (static_cast<size_t>(width) + kernels::kMinimaLine - 1) / kernels::kMinimaLine;
}

inline size_t LineMaximaBytes(int32_t width, int32_t height) {
  return LinesPerRow(width) * static_cast<size_t>(height);
}

}  // namespace highlights::fast
