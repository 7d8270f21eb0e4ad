// The pass: statistics, mask and points, clustering, cluster ratios and
// reconstruction, over the bitmap rows, on the threads of one arena.
//
// Work per pixel reads the bitmap's rows and writes the outputs' rows
// directly, by blocks (ForEachStrip). The planes between the stages are in
// pixel order, so that the clustering walks them straight.
#include "separation/separation_pass.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "separation/byte_threshold.h"
#include "separation/chroma_cluster.h"
#include "separation/chroma_point.h"
#include "separation/fast/clustering.h"
#include "separation/fast/label_lines.h"
#include "separation/fast/parallel.h"
#include "separation/fast/pass_state.h"
#include "separation/fast/ratio_select.h"
#include "separation/highlight_chromaticity.h"
#include "separation/pixel_statistics.h"
#include "separation/ratio_order.h"

namespace highlights {
namespace fast {
namespace {

// The per-pixel stages go by blocks of kBlockRows rows, the threads' shares
// of the work, worked through in strips. The planes are in pixel order
// (pixel numbers x * height + y): a column of a block is a contiguous
// stretch of them. The points take a strip kLanes rows at a time, a square
// of pixels at a time along them, reading the bitmap's rows ahead of
// themselves, and fill the lines of a column (some 19 of them) one after
// another while the strip keeps them at hand. The outputs turn a block's
// labels into rows and then go along the rows. The blocks of a band of rows
// share their pages.
constexpr int32_t kBlockRows = 64;

// Blocks are as wide as their stage's layout allows, which keeps a thread
// on the strips of one band (measured faster on one thread than blocks of
// a strip), unless the picture then gives fewer than kLeastBlocksPerThread
// blocks to each thread: a small picture's blocks narrow, and its strips
// with them, so that the threads share the work evenly. Every width is
// kNarrowestColumns times a power of two, so that a strip starts at a
// multiple of kNarrowestColumns.
constexpr int32_t kNarrowestColumns = 64;
constexpr int64_t kLeastBlocksPerThread = 4;

// How a stage cuts its blocks: strips at most `strip` columns wide, blocks
// from `widestBlock` down to `narrowestBlock` columns.
//
// The points go through strips of 512 columns, measured best among 64 to
// 4096 columns on 12 and 18 Mpixels, and their blocks narrow down to 64
// columns: on 640 x 480 pixels and 15 threads that took the pass from 0.61
// to 0.43 ms.
//
// The outputs go a row at a time through a block that is one strip, its
// labels turned into rows first (kOutputBlockColumns x kBlockRows labels,
// which stay in the core's own cache): long rows are streams the processor
// reads ahead on its own, where it waits on the rows of narrow strips
// walked side by side (some two fifths longer for the outputs of the
// rendered 4000 x 3000 scene). Their blocks narrow down to 256 columns.
struct StripLayout {
  int32_t strip;
  int32_t narrowestBlock;
  int32_t widestBlock;
};
constexpr int32_t kOutputBlockColumns = 4096;
constexpr StripLayout kPointStrips{512, kNarrowestColumns, 1024};
constexpr StripLayout kOutputBlocks{kOutputBlockColumns, 256, kOutputBlockColumns};

int32_t BlockColumns(int32_t width, int32_t height, StripLayout layout) {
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
size_t StripsPerBand(int32_t width) {
  return static_cast<size_t>((width + kNarrowestColumns - 1) / kNarrowestColumns);
}
size_t StripCount(int32_t width, int32_t height) {
  return StripsPerBand(width) * static_cast<size_t>((height + kBlockRows - 1) / kBlockRows);
}
size_t StripIndex(int32_t width, int32_t firstColumn, int32_t topRow) {
  return static_cast<size_t>(topRow / kBlockRows) * StripsPerBand(width) +
         static_cast<size_t>(firstColumn / kNarrowestColumns);
}

// Row y counted from the top, in rows stored bottom row first.
template <typename Byte>
Byte* RowFromTop(Byte* bottomRow, size_t stride, int32_t height, int32_t y) {
  return bottomRow + static_cast<size_t>(height - 1 - y) * stride;
}

// Entries of the line maxima per row.
size_t LinesPerRow(int32_t width) {
  return (static_cast<size_t>(width) + kernels::kMinimaLine - 1) / kernels::kMinimaLine;
}

size_t LineMaximaBytes(int32_t width, int32_t height) {
  return LinesPerRow(width) * static_cast<size_t>(height);
}

// The sum of the minima, and the line maxima of every row, indexed by the
// row's place in the bitmap (bottom row first).
uint64_t SumOfMinima(const PassImages& images, const kernels::KernelTable& kernels,
                     uint8_t* lineMaxima) {
  std::atomic<uint64_t> total{0};
  const int32_t bands = (images.height + kBlockRows - 1) / kBlockRows;
  const size_t linesPerRow = LinesPerRow(images.width);
  ParallelFor(bands, [&](int32_t band) {
    uint64_t sum = 0;
    const int32_t end = std::min(images.height, (band + 1) * kBlockRows);
    for (int32_t y = band * kBlockRows; y < end; ++y) {
      sum += kernels.minimumSum(images.input + static_cast<size_t>(y) * images.inputStride,
                                static_cast<size_t>(images.width),
                                lineMaxima + static_cast<size_t>(y) * linesPerRow);
    }
    total.fetch_add(sum, std::memory_order_relaxed);
  });
  return total.load(std::memory_order_relaxed);
}

// The step from a pixel of a bitmap to the one below it: rows are stored
// bottom row first.
ptrdiff_t DownStep(size_t stride) { return -static_cast<ptrdiff_t>(stride); }

// The first highlight pixel in pixel order (column by column, each from
// the top), the first leader of the clustering; the pixel count when there
// is none. Each row is searched from the left up to the best column found
// so far, by its line maxima: only the first line whose largest minimum is
// above the threshold is read.
size_t FirstHighlightPixel(const PassImages& images, int highlightAbove,
                           const kernels::KernelTable& kernels, const uint8_t* lineMaxima) {
  const size_t height = static_cast<size_t>(images.height);
  const size_t linesPerRow = LinesPerRow(images.width);
  std::atomic<size_t> first{static_cast<size_t>(images.width) * height};
  const auto searchRow = [&](int32_t y) {
    // A pixel of this row lies before the best found so far only up to
    // this column; the best may fall meanwhile, which only makes the search
    // go further than it needs.
    const size_t best = first.load(std::memory_order_relaxed);
    const size_t columns =
        std::min(static_cast<size_t>(images.width),
                 best <= static_cast<size_t>(y) ? 0 : (best - y + height - 1) / height);
    const uint8_t* maxima = RowFromTop(lineMaxima, linesPerRow, images.height, y);
    size_t line = 0;
    while (line * kernels::kMinimaLine < columns && maxima[line] <= highlightAbove) ++line;
    const size_t from = line * kernels::kMinimaLine;
    if (from >= columns) return;
    const uint8_t* row = RowFromTop(images.input, images.inputStride, images.height, y);
    const size_t length = std::min(kernels::kMinimaLine, columns - from);
    const size_t x = from + kernels.firstHighlight(row + 3 * from, length, highlightAbove);
    if (x == from + length) return;  // the line's highlight pixel lies past `columns`
    const size_t p = x * height + static_cast<size_t>(y);
    size_t known = first.load(std::memory_order_relaxed);
    while (p < known && !first.compare_exchange_weak(known, p, std::memory_order_relaxed)) {
    }
  };
  const int32_t bands = (images.height + kBlockRows - 1) / kBlockRows;
  ParallelFor(bands, [&](int32_t band) {
    const int32_t end = std::min(images.height, (band + 1) * kBlockRows);
    for (int32_t y = band * kBlockRows; y < end; ++y) searchRow(y);
  });
  return first.load(std::memory_order_relaxed);
}

// Rows and columns between the pixels SomeSampleAway looks at.
constexpr int32_t kSampleSpacing = 16;

// Whether one of the highlight pixels on a grid kSampleSpacing pixels apart
// lies away from the first leader, by the test the points kernel makes of
// every pixel; then there will be a second cluster. Most pictures that
// have one show it there, and then every strip of points stores all of
// them from the start, and none is filled after.
bool SomeSampleAway(const PassImages& images, const kernels::PointTest& test) {
  std::atomic<bool> away{false};
  ParallelFor((images.height + kSampleSpacing - 1) / kSampleSpacing, [&](int32_t sampleRow) {
    if (away.load(std::memory_order_relaxed)) return;
    const uint8_t* row =
        RowFromTop(images.input, images.inputStride, images.height, sampleRow * kSampleSpacing);
    for (int32_t x = 0; x < images.width; x += kSampleSpacing) {
      const uint8_t* bgr = row + 3 * static_cast<size_t>(x);
      const uint8_t minimum = MinimumOf(bgr[2], bgr[1], bgr[0]);
      if (minimum <= test.highlightAbove) continue;
      const ChromaPoint point = ChromaPointOf(bgr[2], bgr[1], bgr[0], minimum, test.meanMin);
      if (!(CityBlockDistance(test.leaderMin, test.leaderMax, point.minChroma, point.maxChroma) <
            test.threshold)) {
        away.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return away.load(std::memory_order_relaxed);
}

// Planes of points larger than this (the last-level cache of a large
// processor) go to memory past the caches: they would be out of them by the
// time the clustering reads them. Smaller ones stay, and streamed they were
// measured slower (640 x 480 pixels: the centre sums and the grouping then
// read them from memory).
constexpr size_t kStreamedPointBytes = size_t{32} << 20;

bool StreamsPoints(size_t pixelCount) {
  return 2 * sizeof(double) * pixelCount > kStreamedPointBytes;
}

// Zeroes a buffer, a piece on each of the arena's threads.
void ClearBytes(void* buffer, size_t bytes) {
  ForEachPiece(bytes, kHugePageBytes, [&](size_t begin, size_t end) {
    std::memset(static_cast<uint8_t*>(buffer) + begin, 0, end - begin);
  });
}

// Whether more than half the lines of kMinimaLine pixels of the rows hold
// no highlight pixel. Then the labels are cleared in one stream before the
// points, which write only those of lines that hold one: zeros written a
// few bytes to a column, a plane's height apart, each wait on a read of
// their cache line from memory (on the rendered 4000 x 3000 scene, most of
// whose lines hold none, a third of the points' time). Where most lines
// hold one, the clearing would cost more than the few zeros it saves
// (measured on a photograph on 15 threads).
bool MostLinesWithoutHighlights(const PassImages& images, const uint8_t* lineMaxima,
                                int highlightAbove) {
  const size_t lines = LineMaximaBytes(images.width, images.height);
  std::atomic<size_t> withHighlights{0};
  ForEachPiece(lines, kPixelsPerPiece, [&](size_t begin, size_t end) {
    size_t count = 0;
    for (size_t line = begin; line < end; ++line) count += lineMaxima[line] > highlightAbove;
    withHighlights.fetch_add(count, std::memory_order_relaxed);
  });
  return 2 * withHighlights.load(std::memory_order_relaxed) < lines;
}

// Mask, points and pairs of every pixel, each highlight pixel tested against
// the first leader on the way. Returns the first leader's pixel number (the
// pixel count when there is no highlight pixel) and whether some highlight
// pixel lies away from it; the caller adds the fill.
// With `counts`, the pixels near the first leader are counted for their
// ratio on the way too, while they may be the only cluster (see
// FirstClusterCounts); `counted` says whether they were.
FirstLeaderTest ComputePoints(const PassImages& images, double meanMin, double threshold,
                              const uint8_t* lineMaxima, PointPlanes& planes,
                              const kernels::KernelTable& kernels, RatioCounts& counts,
                              bool& counted) {
  const size_t height = static_cast<size_t>(images.height);
  kernels::PointTest test{.meanMin = meanMin,
                          .highlightAbove = ByteThreshold(meanMin),
                          .leaderKnown = false,
                          .leaderMin = 0.0,
                          .leaderMax = 0.0,
                          .threshold = threshold,
                          .storeAll = true,
                          .firstClusterCounts = nullptr,
                          .streamPoints = StreamsPoints(planes.pixelCount),
                          .labelsCleared = false};
  const size_t leader = FirstHighlightPixel(images, test.highlightAbove, kernels, lineMaxima);
  if (leader < planes.pixelCount) {
    const int32_t x = static_cast<int32_t>(leader / height);
    const int32_t y = static_cast<int32_t>(leader % height);
    const uint8_t* bgr = RowFromTop(images.input, images.inputStride, images.height, y) + 3 * x;
    const uint8_t minimum = MinimumOf(bgr[2], bgr[1], bgr[0]);
    const ChromaPoint point = ChromaPointOf(bgr[2], bgr[1], bgr[0], minimum, meanMin);
    test.leaderKnown = true;
    test.leaderMin = point.minChroma;
    test.leaderMax = point.maxChroma;
  }
  // Once a pixel away from the first leader is seen there will be a
  // second cluster, which reads every point: the strips made after that
  // store them all, and the fill passes them by.
  const bool awayAtSample = test.leaderKnown && SomeSampleAway(images, test);
  std::atomic<bool> secondCluster{awayAtSample};
  // A leader not near its own point is labelled alone, and then the pixels
  // labelled 1 are not all its cluster's. With a second cluster known,
  // nothing is counted on the way.
  counted =
      test.leaderKnown && !awayAtSample &&
      CityBlockDistance(test.leaderMin, test.leaderMax, test.leaderMin, test.leaderMax) < threshold;
  RatioCounts* const firstClusterCounts = counted ? &counts : nullptr;
  const size_t linesPerRow = LinesPerRow(images.width);
  test.labelsCleared = MostLinesWithoutHighlights(images, lineMaxima, test.highlightAbove);
  if (test.labelsCleared) ClearBytes(planes.labels.get(), planes.pixelCount);
  ForEachStrip(
      images.width, images.height, kPointStrips,
      [&](int32_t first, int32_t columns, int32_t top, int32_t rows) {
        const uint8_t* topRow = RowFromTop(images.input, images.inputStride, images.height, top);
        const size_t x = static_cast<size_t>(first);
        const size_t p = x * height + static_cast<size_t>(top);
        kernels::PointTest stripTest = test;
        stripTest.storeAll = !test.leaderKnown || secondCluster.load(std::memory_order_relaxed);
        // Until a second cluster shows, the pixels near the first leader may
        // be all the highlight pixels there are: they are counted for their
        // ratio on the way.
        if (firstClusterCounts != nullptr && !stripTest.storeAll) {
          stripTest.firstClusterCounts = FirstClusterCounts(*firstClusterCounts);
        }
        // Line maxima go by rows in the bitmap's order, bottom row first.
        const uint8_t* maxima =
            RowFromTop(lineMaxima, linesPerRow, images.height, top) + x / kernels::kMinimaLine;
        const bool away = kernels.points(
            topRow + 3 * x, DownStep(images.inputStride), static_cast<size_t>(columns),
            static_cast<size_t>(rows), maxima, -static_cast<ptrdiff_t>(linesPerRow), stripTest,
            height, planes.minChroma.get() + p, planes.maxChroma.get() + p, planes.labels.get() + p,
            planes.pairs.get() + p);
        planes.stripHasAllPoints[StripIndex(images.width, first, top)] = stripTest.storeAll;
        if (away) secondCluster.store(true, std::memory_order_relaxed);
      });
  // The kernel may leave out the points of pixels near the first leader,
  // the leader's own among them; the clustering starts from it.
  if (test.leaderKnown) {
    planes.minChroma[leader] = test.leaderMin;
    planes.maxChroma[leader] = test.leaderMax;
  }
  return {leader, secondCluster.load(std::memory_order_relaxed), {}};
}

// What the points stage left out: the points of the pixels labelled 1 and,
// where it counted them, the pairs.
struct FirstClusterFill {
  const PassImages* images;
  double meanMin;
  PointPlanes* planes;
  const kernels::KernelTable* kernels;

  static void Fill(void* context) {
    const FirstClusterFill& f = *static_cast<FirstClusterFill*>(context);
    const PassImages& images = *f.images;
    const size_t height = static_cast<size_t>(images.height);
    ForEachStrip(
        images.width, images.height, kPointStrips,
        [&](int32_t first, int32_t columns, int32_t top, int32_t rows) {
          if (f.planes->stripHasAllPoints[StripIndex(images.width, first, top)]) return;
          const uint8_t* topRow = RowFromTop(images.input, images.inputStride, images.height, top);
          const size_t x = static_cast<size_t>(first);
          const size_t p = x * height + static_cast<size_t>(top);
          f.kernels->fillPoints(topRow + 3 * x, DownStep(images.inputStride),
                                static_cast<size_t>(columns), static_cast<size_t>(rows), f.meanMin,
                                height, f.planes->labels.get() + p, f.planes->minChroma.get() + p,
                                f.planes->maxChroma.get() + p, f.planes->pairs.get() + p);
        });
  }
};

// Room for one thread's block of labels turned into rows.
size_t LabelRowBytes(int32_t width) {
  return static_cast<size_t>(kBlockRows) *
         static_cast<size_t>(std::min(width, kOutputBlockColumns));
}

// The labels are read only for the highlight pixels. A block's labels are
// turned into rows by tiles of kMinimaLine columns, passing over a tile
// whose line maxima show no highlight pixel in any of its rows; along a row
// the kernel passes over such lines too. With one cluster every highlight
// pixel has label 1, and without clusters (none, or too many) every ratio
// is 0: then a pixel's label matters only as whether it has one, and the
// labels are not read at all.
void WriteOutputs(const PassImages& images, double meanMin, int32_t clusterCount,
                  const uint8_t* lineMaxima, const uint8_t* labels, const double* ratios,
                  const kernels::KernelTable& kernels, uint8_t* labelRowsOfThreads) {
  const size_t height = static_cast<size_t>(images.height);
  const bool labelsRead = clusterCount > 1;
  const int highlightAbove = ByteThreshold(meanMin);
  const int32_t labelsWithRatio = std::max(clusterCount, 0);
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
        // ahead best (on the rendered 4000 x 3000 scene the outputs took a
        // third less time than from the top down).
        for (int32_t r = rows - 1; r >= 0; --r) {
          const int32_t y = top + r;
          const uint8_t* in = RowFromTop(images.input, images.inputStride, images.height, y);
          uint8_t* diffuse = RowFromTop(images.diffuse, images.diffuseStride, images.height, y);
          uint8_t* specular = RowFromTop(images.specular, images.specularStride, images.height, y);
          kernels.outputs(in + 3 * x, rowLength, maximaOfRow(y) + x / kTileColumns, highlightAbove,
                          labelsRead ? rowLabels + static_cast<size_t>(r) * rowLength : nullptr,
                          ratios, labelsWithRatio, diffuse + 3 * x, specular + x);
        }
      });
}

// The ratios' count as a hook of the nearest-centre pass.
struct RatioCounting {
  const uint8_t* labels;
  const uint16_t* pairs;
  double meanMin;
  RatioCounts* counts;
  bool countedWithPoints;  // the pixels labelled 1 by the points stage

  static bool Prepare(void* context, int32_t clusterCount) {
    const RatioCounting& c = *static_cast<RatioCounting*>(context);
    if (c.countedWithPoints && clusterCount == 1) {
      UseFirstClusterCounts(*c.counts);
      return false;
    }
    PrepareRatioCounts(*c.counts, clusterCount);
    return true;
  }
  static void Piece(void* context, size_t begin, size_t end) {
    const RatioCounting& c = *static_cast<RatioCounting*>(context);
    CountRatios(c.labels, c.pairs, begin, end, c.meanMin, *c.counts);
  }
};

// The planes a test asks for that come from the input alone, taken before
// the pass (whose diffuse rows may be the input's).
void TraceInput(const PassImages& images, PassTrace& trace) {
  const size_t n = static_cast<size_t>(images.width) * static_cast<size_t>(images.height);
  trace.minPlane.assign(n, 0);
  trace.maxPlane.assign(n, 0);
  trace.rangePlane.assign(n, 0);
  for (int32_t x = 0; x < images.width; ++x) {
    for (int32_t y = 0; y < images.height; ++y) {
      const uint8_t* bgr = RowFromTop(images.input, images.inputStride, images.height, y) + 3 * x;
      const size_t p = static_cast<size_t>(x) * static_cast<size_t>(images.height) + y;
      trace.minPlane[p] = MinimumOf(bgr[2], bgr[1], bgr[0]);
      trace.maxPlane[p] = MaximumOf(bgr[2], bgr[1], bgr[0]);
      trace.rangePlane[p] = static_cast<uint8_t>(trace.maxPlane[p] - trace.minPlane[p]);
    }
  }
}

// The rest, from the pass's own planes after it.
void TracePlanes(double meanMin, int32_t clusterCount, const PointPlanes& planes,
                 PassTrace& trace) {
  const size_t n = planes.pixelCount;
  trace.meanMin = meanMin;
  trace.maskPlane.assign(n, 0);
  trace.labelPlane.assign(n, 0);
  trace.chromaPoints.assign(n, ChromaPoint{0.0, 0.0});
  for (size_t p = 0; p < n; ++p) {
    if (planes.labels[p] == 0) continue;
    trace.maskPlane[p] = 1;
    trace.chromaPoints[p] = {planes.minChroma[p], planes.maxChroma[p]};
    if (clusterCount >= 0) trace.labelPlane[p] = planes.labels[p];
  }
}

// Writes a byte of every page of a buffer, from the arena's threads, so that
// the system maps its pages (zeroed, as new pages come) before the pass
// rather than inside it.
void Touch(void* buffer, size_t bytes) {
  constexpr size_t kPageBytes = 4096;
  ForEachPiece(bytes, kHugePageBytes, [&](size_t begin, size_t end) {
    volatile uint8_t* const first = static_cast<uint8_t*>(buffer);
    for (size_t offset = begin; offset < end; offset += kPageBytes) first[offset] = 0;
  });
}

}  // namespace

PassState::PassState(int threadCount, InstructionSet set)
    : threads(threadCount > 0 ? threadCount : DefaultThreadCount()),
      instructionSet(set),
      kernels(kernels::KernelsFor(set)),
      arena(threads) {
  if (kernels == nullptr) {
    instructionSet = InstructionSet::kScalar;
    kernels = &kernels::kScalarKernels;
  }
}

}  // namespace fast

SeparationPass::SeparationPass(int threads)
    : SeparationPass(threads, SupportedInstructionSets().back()) {}

SeparationPass::SeparationPass(int threads, InstructionSet set)
    : state_(std::make_unique<fast::PassState>(threads, set)) {}

SeparationPass::~SeparationPass() = default;

int SeparationPass::threads() const { return state_->threads; }

void SeparationPass::Clear(void* buffer, size_t bytes) {
  state_->arena.execute([&] { fast::ClearBytes(buffer, bytes); });
}
InstructionSet SeparationPass::instructionSet() const { return state_->instructionSet; }

bool SeparationPass::Prepare(int32_t width, int32_t height, PointMapping mapping) {
  // The arena starts its threads here; the system may refuse them (address
  // space runs short, say), which the thread library reports by throwing.
  try {
    return PrepareBuffers(width, height, mapping);
  } catch (const std::exception&) {
    return false;
  }
}

bool SeparationPass::PrepareBuffers(int32_t width, int32_t height, PointMapping mapping) {
  fast::PassState& s = *state_;
  if (width < 0 || height < 0) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  s.arena.initialize();
  // The ratio ranking is built once per process; build it now, outside the
  // timed pass.
  SharedRatioOrder();
  if (s.width != width || s.height != height) {
    if (!AllocatePlanes(width, height)) return false;
  }
  if (mapping == PointMapping::kBeforeThePass && !s.pointPlanesMapped) {
    s.arena.execute([&] {
      fast::Touch(s.planes.minChroma.get(), n * sizeof(double));
      fast::Touch(s.planes.maxChroma.get(), n * sizeof(double));
    });
    s.pointPlanesMapped = true;
  }
  return true;
}

bool SeparationPass::AllocatePlanes(int32_t width, int32_t height) {
  fast::PassState& s = *state_;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  s.width = s.height = -1;
  s.pointPlanesMapped = false;
  fast::PointPlanes& planes = s.planes;
  if (!fast::AllocateBuffer(planes.minChroma, n) || !fast::AllocateBuffer(planes.maxChroma, n) ||
      !fast::AllocateBuffer(planes.labels, n) || !fast::AllocateBuffer(planes.pairs, n) ||
      !fast::AllocateBuffer(planes.stripHasAllPoints, fast::StripCount(width, height)) ||
      !fast::AllocateBuffer(s.labelRows, s.threads * fast::LabelRowBytes(width)) ||
      !fast::AllocateBuffer(s.lineMaxima, fast::LineMaximaBytes(width, height)) ||
      (s.ratioCounts.slotCount != s.threads &&
       !fast::AllocateRatioCounts(s.ratioCounts, s.threads))) {
    planes = fast::PointPlanes{};
    return false;
  }
  s.centreSums = std::make_unique<fast::CentreSumStorage>(n, s.threads);
  planes.pixelCount = n;
  s.arena.execute([&] {
    fast::Touch(planes.labels.get(), n);
    fast::Touch(planes.pairs.get(), n * sizeof(uint16_t));
    fast::Touch(planes.stripHasAllPoints.get(), fast::StripCount(width, height));
    fast::Touch(s.labelRows.get(), s.threads * fast::LabelRowBytes(width));
    fast::Touch(s.lineMaxima.get(), fast::LineMaximaBytes(width, height));
  });
  s.width = width;
  s.height = height;
  return true;
}

int32_t SeparationPass::Run(const PassImages& images, double percentile, double clusterThreshold,
                            PassTrace* trace) {
  fast::PassState& s = *state_;
  if (images.width != s.width || images.height != s.height) return 0;
  const fast::kernels::KernelTable& kernels = *s.kernels;
  fast::PointPlanes& planes = s.planes;
  const size_t n = planes.pixelCount;
  if (trace != nullptr) fast::TraceInput(images, *trace);
  double meanMin = 0.0;
  int32_t clusterCount = 0;
  s.arena.execute([&] {
    if (n == 0) return;
    meanMin = MeanOfMinima(fast::SumOfMinima(images, kernels, s.lineMaxima.get()), n);
    bool countedWithPoints = false;
    fast::FirstLeaderTest firstLeader =
        fast::ComputePoints(images, meanMin, clusterThreshold, s.lineMaxima.get(), planes, kernels,
                            s.ratioCounts, countedWithPoints);
    // The ratios' count is made by the nearest-centre pass, on each piece
    // while its labels are at hand.
    fast::RatioCounting counting{planes.labels.get(), planes.pairs.get(), meanMin, &s.ratioCounts,
                                 countedWithPoints};
    const fast::PieceHook hook{fast::RatioCounting::Prepare, fast::RatioCounting::Piece, &counting};
    fast::FirstClusterFill filling{&images, meanMin, &planes, &kernels};
    firstLeader.fill = {fast::FirstClusterFill::Fill, &filling};
    const fast::PointFill& fill = firstLeader.fill;
    clusterCount =
        fast::ClusterPoints(planes.minChroma.get(), planes.maxChroma.get(), planes.labels.get(), n,
                            clusterThreshold, kernels, *s.centreSums, &hook, &firstLeader);
    // A trace wants every point, also where the clustering needed none; the
    // input is read before the outputs may be written over it.
    if (trace != nullptr && (clusterCount == 1 || clusterCount == -1)) fill.fill(fill.context);
    // Without clusters (none, or too many) every highlight pixel keeps
    // ratio 0.
    double ratios[256] = {};
    if (clusterCount >= 1) {
      fast::SelectClusterRatios(planes.labels.get(), planes.pairs.get(), n, clusterCount, meanMin,
                                percentile, s.ratioCounts, ratios, true);
    }
    fast::WriteOutputs(images, meanMin, clusterCount, s.lineMaxima.get(), planes.labels.get(),
                       ratios, kernels, s.labelRows.get());
  });
  if (trace != nullptr) fast::TracePlanes(meanMin, clusterCount, planes, *trace);
  return clusterCount;
}

}  // namespace highlights
