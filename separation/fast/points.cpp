#include "separation/fast/points.h"

#include <atomic>

#include "separation/byte_threshold.h"
#include "separation/chroma_point.h"
#include "separation/fast/buffer.h"
#include "separation/highlight_chromaticity.h"
#include "separation/parallel.h"
#include "separation/pixel_statistics.h"

namespace highlights::fast {
namespace {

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
bool SomeSampleAway(const PassImages& images, const kernels::PointParameters& test) {
  std::atomic<bool> someAway{false};
  ParallelFor((images.height + kSampleSpacing - 1) / kSampleSpacing, [&](int32_t sampleRow) {
    if (someAway.load(std::memory_order_relaxed)) return;
    const uint8_t* row =
        RowFromTop(images.input, images.inputStride, images.height, sampleRow * kSampleSpacing);
    for (int32_t x = 0; x < images.width; x += kSampleSpacing) {
      const uint8_t* bgr = row + 3 * static_cast<size_t>(x);
      const uint8_t minimum = MinimumOf(bgr[2], bgr[1], bgr[0]);
      if (minimum <= test.highlightAbove) continue;
      const ChromaPoint point = ChromaPointOf(bgr[2], bgr[1], bgr[0], minimum, test.meanMin);
      if (!(CityBlockDistance(test.leaderMin, test.leaderMax, point.minChroma, point.maxChroma) <
            test.threshold)) {
        someAway.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return someAway.load(std::memory_order_relaxed);
}

// Planes of points larger than this (the last-level cache of a large
// processor) go to memory past the caches: they would be out of them by the
// time the clustering reads them. Smaller ones stay, where the clustering
// finds them.
constexpr size_t kStreamedPointBytes = size_t{32} << 20;

bool StreamsPoints(size_t pixelCount) {
  return 2 * sizeof(double) * pixelCount > kStreamedPointBytes;
}

// Whether more than half the lines of kMinimaLine pixels of the rows hold
// no highlight pixel. Then the labels are cleared in one stream before the
// points, which write only those of lines that hold one: zeros written a
// few bytes to a column, a plane's height apart, each wait on a read of
// their cache line from memory. Where most lines hold one, the clearing
// would cost more than the few zeros it saves.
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

}  // namespace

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

FirstLeaderTest ComputePoints(const PassImages& images, double meanMin, double threshold,
                              const uint8_t* lineMaxima, PointPlanes& planes,
                              const kernels::KernelTable& kernels, RatioCounts& counts,
                              bool& counted) {
  const size_t height = static_cast<size_t>(images.height);
  kernels::PointParameters test{.meanMin = meanMin,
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
        kernels::PointParameters stripTest = test;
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
        const bool awayFromLeader = kernels.points(
            {topRow + 3 * x, DownStep(images.inputStride), static_cast<size_t>(columns),
             static_cast<size_t>(rows), maxima, -static_cast<ptrdiff_t>(linesPerRow)},
            stripTest,
            {height, planes.minChroma.get() + p, planes.maxChroma.get() + p,
             planes.labels.get() + p, planes.pairs.get() + p});
        planes.stripHasAllPoints[StripIndex(images.width, first, top)] = stripTest.storeAll;
        if (awayFromLeader) secondCluster.store(true, std::memory_order_relaxed);
      });
  // The kernel may leave out the points of pixels near the first leader,
  // the leader's own among them; the clustering starts from it.
  if (test.leaderKnown) {
    planes.minChroma[leader] = test.leaderMin;
    planes.maxChroma[leader] = test.leaderMax;
  }
  return {leader, secondCluster.load(std::memory_order_relaxed), {}};
}

void FirstClusterFill::Fill(void* context) {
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
        f.kernels->fillPoints({topRow + 3 * x, DownStep(images.inputStride),
                               static_cast<size_t>(columns), static_cast<size_t>(rows), nullptr, 0},
                              f.meanMin,
                              {height, f.planes->minChroma.get() + p, f.planes->maxChroma.get() + p,
                               f.planes->labels.get() + p, f.planes->pairs.get() + p});
      });
}

}  // namespace highlights::fast
