#include "separation/gentle/gentle_pass.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include "separation/gentle/colour_kernels.h"
#include "separation/gentle/material_table.h"
#include "separation/parallel.h"

namespace highlights::gentle {
namespace {

// Every step works on whole columns (contiguous in memory) or on whole bands
// of rows, so a step that looks at neighbouring samples sees the same ones
// however the work is shared among the threads, and every output is the
// same for every thread count.
template <typename ColumnWork>
void ForEachColumn(int32_t width, int32_t height, ColumnWork work, int32_t pixelsPerTask = 16384) {
  const int32_t grain = std::max<int32_t>(1, pixelsPerTask / std::max<int32_t>(height, 1));
  ForkJoinEdges edges;  // what oneTBB orders, told to ThreadSanitizer
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, width, grain),
                    [&](const tbb::blocked_range<int32_t>& columns) {
                      edges.EnterBody();
                      for (int32_t x = columns.begin(); x != columns.end(); ++x) work(x);
                      edges.LeaveBody();
                    });
}

using DifferenceHistogram = std::array<uint64_t, 256>;

// The sample noise as a standard deviation, from the median absolute
// difference of vertically neighbouring samples (for two independent normal
// errors the median of |a - b| is 0.954 deviations), over an even choice of
// columns. Texture and edges only raise it, which makes the pass more
// careful, never less.
double NoiseDeviation(const uint8_t* input, int32_t width, int32_t height) {
  const int32_t stride = std::max<int32_t>(1, width / 64);
  tbb::enumerable_thread_specific<std::array<DifferenceHistogram, 3>> local(
      [] { return std::array<DifferenceHistogram, 3>{}; });
  ForEachColumn((width + stride - 1) / stride, height, [&](int32_t i) {
    // One histogram per sample, so that the three increments of a pixel,
    // mostly of one difference, do not wait on each other.
    std::array<DifferenceHistogram, 3>& counts = local.local();
    const uint8_t* column = input + 3 * static_cast<size_t>(i) * stride * height;
    for (int32_t y = 0; y + 1 < height; ++y) {
      for (int c = 0; c < 3; ++c) ++counts[c][std::abs(column[3 * y + c] - column[3 * y + 3 + c])];
    }
  });
  DifferenceHistogram counts{};
  for (const std::array<DifferenceHistogram, 3>& h : local) {
    for (int c = 0; c < 3; ++c) {
      for (int d = 0; d < 256; ++d) counts[d] += h[c][d];
    }
  }
  uint64_t total = 0;
  for (uint64_t c : counts) total += c;
  if (total == 0) return 0.0;
  uint64_t seen = 0;
  int median = 0;
  while (median < 255 && 2 * (seen + counts[median]) < total) seen += counts[median++];
  return median / 0.954;
}

// Following a run of one colour down a column a block of pixels at a time:
// a block is all one colour when it equals itself shifted by one pixel.
constexpr int32_t kRunBlock = 16;

bool BlockIsOneColour(const uint8_t* first) {
  uint64_t differ = 0;
  for (int i = 0; i < 3 * kRunBlock / 8; ++i) {
    uint64_t here, next;
    std::memcpy(&here, first + 8 * i, 8);
    std::memcpy(&next, first + 3 + 8 * i, 8);
    differ |= here ^ next;
  }
  return differ == 0;
}

// A stretch of one column's rows, [top, bottom), all with a nonzero value.
struct Span {
  int32_t top;
  int32_t bottom;
};
// Every column's stretches of nonzero values, top to bottom: everything the
// steps after the candidates visit.
using ColumnSpans = std::vector<std::vector<Span>>;

uint8_t RaisedBy(uint8_t value, int slope) {
  return static_cast<uint8_t>(std::min(255, value + slope));
}

// Lowers every value to the lowest that any pixel's value plus `slope` per
// pixel of city-block distance allows. The city-block bound splits into one
// along each column and one along each row, and each of those is one sweep
// each way. A zero stays zero, so only the spans are visited. Pixels beyond
// the picture's edge give no bound, so a highlight cut by the frame keeps
// its values.
void LimitSlope(uint8_t* plane, int32_t width, int32_t height, const ColumnSpans& spans,
                int slope) {
  ForEachColumn(width, height, [&](int32_t x) {
    uint8_t* column = plane + static_cast<size_t>(x) * height;
    for (const Span& span : spans[x]) {
      uint8_t bound = span.top > 0 ? RaisedBy(0, slope) : 255;
      for (int32_t y = span.top; y < span.bottom; ++y) {
        column[y] = std::min(column[y], bound);
        bound = RaisedBy(column[y], slope);
      }
      bound = span.bottom < height ? RaisedBy(0, slope) : 255;
      for (int32_t y = span.bottom; y-- > span.top;) {
        column[y] = std::min(column[y], bound);
        bound = RaisedBy(column[y], slope);
      }
    }
  });
  // Along the rows, a band of rows at a time, each sweep in order of columns.
  constexpr int32_t kBand = 256;
  auto sweep = [&](int32_t x, int32_t from, int32_t top, int32_t bottom) {
    uint8_t* column = plane + static_cast<size_t>(x) * height;
    const uint8_t* neighbour = plane + static_cast<size_t>(from) * height;
    for (const Span& span : spans[x]) {
      for (int32_t y = std::max(span.top, top); y < std::min(span.bottom, bottom); ++y) {
        column[y] = std::min(column[y], RaisedBy(neighbour[y], slope));
      }
    }
  };
  ForkJoinEdges edges;
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, (height + kBand - 1) / kBand, 1),
                    [&](const tbb::blocked_range<int32_t>& bands) {
                      edges.EnterBody();
                      for (int32_t band = bands.begin(); band != bands.end(); ++band) {
                        const int32_t top = band * kBand;
                        const int32_t bottom = std::min(height, top + kBand);
                        for (int32_t x = 1; x < width; ++x) sweep(x, x - 1, top, bottom);
                        for (int32_t x = width - 1; x-- > 0;) sweep(x, x + 1, top, bottom);
                      }
                      edges.LeaveBody();
                    });
}

// For the rows of `span` in column x: 1 where the 3 x 3 pixels centred on
// the pixel all hold a nonzero value in `plane`, else 0, into `marks`. A
// pixel on the picture's edge is the centre of no square.
void MarkFullSquares(const uint8_t* plane, int32_t width, int32_t height, int32_t x, Span span,
                     uint8_t* marks) {
  uint8_t* out = marks + static_cast<size_t>(x) * height;
  if (x < 1 || x + 1 >= width) {
    std::fill(out + span.top, out + span.bottom, uint8_t{0});
    return;
  }
  const uint8_t* left = plane + static_cast<size_t>(x - 1) * height;
  const uint8_t* middle = left + height;
  const uint8_t* right = middle + height;
  const int32_t from = std::max(span.top, 1);
  const int32_t to = std::max(from, std::min(span.bottom, height - 1));
  for (int32_t y = span.top; y < from; ++y) out[y] = 0;
  for (int32_t y = from; y < to; ++y) {
    out[y] = (left[y - 1] != 0) & (left[y] != 0) & (left[y + 1] != 0) & (middle[y - 1] != 0) &
             (middle[y] != 0) & (middle[y + 1] != 0) & (right[y - 1] != 0) & (right[y] != 0) &
             (right[y + 1] != 0);
  }
  for (int32_t y = std::max(to, span.top); y < span.bottom; ++y) out[y] = 0;
}

// For the rows of `span` in column x: clears the value in `plane` of every
// pixel none of whose 3 x 3 neighbours (itself among them, within the
// picture) is marked. Beyond an edge the square is cut short: repeating the
// edge's row or column instead changes no "any".
void KeepNearFullSquares(const uint8_t* marks, int32_t width, int32_t height, int32_t x, Span span,
                         uint8_t* plane) {
  const uint8_t* left = marks + static_cast<size_t>(std::max(x - 1, 0)) * height;
  const uint8_t* middle = marks + static_cast<size_t>(x) * height;
  const uint8_t* right = marks + static_cast<size_t>(std::min(x + 1, width - 1)) * height;
  uint8_t* values = plane + static_cast<size_t>(x) * height;
  for (int32_t y = span.top; y < span.bottom; ++y) {
    const int32_t above = std::max(y - 1, 0);
    const int32_t below = std::min(y + 1, height - 1);
    const uint8_t near = left[above] | left[y] | left[below] | middle[above] | middle[y] |
                         middle[below] | right[above] | right[y] | right[below];
    values[y] = near != 0 ? values[y] : 0;
  }
}

// The spacing of the grid of pixels that the histogram counts: about half a
// million pixels, or all of a smaller picture.
int32_t SampleStep(int32_t width, int32_t height) {
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  return std::max<int32_t>(1, static_cast<int32_t>(std::sqrt(pixels / 0.5e6)));
}

// What the pass knows about the picture once it has looked at all of it.
struct Materials {
  int32_t materialCount = 0;
  SpecularTables tables;
  std::array<bool, kCellCount> mayShow{};  // the cell's threshold is finite
};

// The counting is handed out this many pixels at a time: every thread that
// counts clears and merges its own copies of the words, which pays only
// for that much work.
constexpr int32_t kPixelsPerCounter = 65536;

// A thread's part of the histogram. Each pixel adds one 64-bit word (see
// ColourKernels::words) to its cell; the words are exact for up to 65535
// pixels and are carried into the wide totals before. Neighbouring pixels
// mostly fall in one cell, so they take four copies of the words in turn,
// and an addition does not wait on the one before.
class CellCounter {
 public:
  static constexpr size_t kChunk = 256;  // pixels at most per call

  void Count(const uint32_t* codes, size_t count, int minRange, const ColourKernels& kernels) {
    const auto share = static_cast<uint32_t>((count + kCopies - 1) / kCopies);
    if (pendingPerCopy_ + share > kMaxPerCopy) Carry();
    pendingPerCopy_ += share;
    std::array<uint64_t, kChunk> words;
    kernels.words(codes, count, minRange, words.data());
    size_t i = 0;
    for (; i + kCopies <= count; i += kCopies) {
      for (int k = 0; k < kCopies; ++k) words_[k][CodeCell(codes[i + k])] += words[i + k];
    }
    for (; i < count; ++i) words_[i % kCopies][CodeCell(codes[i])] += words[i];
  }

  // Adds the totals of cells [from, to) to `histogram`.
  void AddCells(int from, int to, CellHistogram& histogram) const {
    for (int cell = from; cell < to; ++cell) {
      if (carried_) histogram.Add(cell, carried_->cells[cell]);
      for (const auto& copy : words_) histogram.Add(cell, Unpacked(copy[cell]));
    }
  }

 private:
  static constexpr int kCopies = 4;
  static constexpr uint32_t kMaxPerCopy = 65535;

  static CellTotals Unpacked(uint64_t word) {
    return {word & 0xffff, (word >> 16) & 0xffffff, word >> 40};
  }

  void Carry() {
    if (!carried_) carried_ = std::make_unique<CellHistogram>();
    for (auto& copy : words_) {
      for (int cell = 0; cell < kCellCount; ++cell) carried_->Add(cell, Unpacked(copy[cell]));
      copy.fill(0);
    }
    pendingPerCopy_ = 0;
  }

  std::array<std::array<uint64_t, kCellCount>, kCopies> words_{};
  uint32_t pendingPerCopy_ = 0;
  std::unique_ptr<CellHistogram> carried_;  // only on a thread that counts many pixels
};

// Counts one column's rows y = 0, step, 2 step ... When every row is
// counted (step 1) the codes are kept in `kept`, the column's entries of a
// plane of them, for the candidates.
void CountColumn(const uint8_t* column, int32_t height, int32_t step, int minRange,
                 const ColourKernels& kernels, CellCounter& counter, uint32_t* kept) {
  constexpr size_t kChunk = CellCounter::kChunk;
  std::array<uint8_t, 3 * kChunk> sampled;
  std::array<uint32_t, kChunk> local;
  const size_t rows = (static_cast<size_t>(height) + step - 1) / step;
  for (size_t start = 0; start < rows; start += kChunk) {
    const size_t count = std::min(kChunk, rows - start);
    const uint8_t* pixels = column + 3 * start * step;
    if (step > 1) {
      for (size_t i = 0; i < count; ++i) std::memcpy(&sampled[3 * i], pixels + 3 * i * step, 3);
      pixels = sampled.data();
    }
    uint32_t* codes = kept != nullptr ? kept + start : local.data();
    kernels.codes(pixels, count, codes);
    counter.Count(codes, count, minRange, kernels);
  }
}

// The picture's materials. `kept`: a plane of codes in pixel order, filled
// when the histogram counts every pixel, else nullptr.
Materials FindPictureMaterials(const uint8_t* input, int32_t width, int32_t height,
                               const GentleTuning& tuning, const ColourKernels& kernels,
                               uint32_t* kept) {
  Materials m;
  const double deviation = std::max(NoiseDeviation(input, width, height), tuning.minDeviation);
  SpecularTables& tables = m.tables;
  tables.minRange =
      std::max(tuning.minRange, static_cast<int>(std::ceil(tuning.rangeInDeviations * deviation)));

  // A histogram of every pixel with a reliable hue. The materials are
  // surfaces of many pixels: on a large picture an even grid of every
  // `step`-th column and row finds them as well as all pixels.
  const int32_t step = SampleStep(width, height);
  tbb::enumerable_thread_specific<std::unique_ptr<CellCounter>> local(
      [] { return std::make_unique<CellCounter>(); });
  ForEachColumn((width + step - 1) / step, height,
                [&](int32_t i) {
                  const size_t first = static_cast<size_t>(i) * step * height;
                  CountColumn(input + 3 * first, height, step, tables.minRange, kernels,
                              *local.local(),
                              step == 1 && kept != nullptr ? kept + first : nullptr);
                },
                kPixelsPerCounter);
  // The threads' counts added a block of cells at a time, in parallel: a
  // small picture's pass is short enough for a serial merge to show.
  std::vector<const CellCounter*> counters;
  for (const auto& counter : local) counters.push_back(counter.get());
  CellHistogram histogram;
  {
    ForkJoinEdges edges;  // joined when it goes, before the histogram is read
    tbb::parallel_for(tbb::blocked_range<int>(0, kCellCount, 256),
                      [&](const tbb::blocked_range<int>& cells) {
                        edges.EnterBody();
                        for (const CellCounter* counter : counters)
                          counter->AddCells(cells.begin(), cells.end(), histogram);
                        edges.LeaveBody();
                      });
  }
  uint64_t hued = 0;
  for (const CellTotals& c : histogram.cells) hued += c.pixels;
  const uint64_t populated = std::max<uint64_t>(
      tuning.minMaterialPixels,
      static_cast<uint64_t>(std::ceil(tuning.materialShare * static_cast<double>(hued))));
  const MaterialTable table = FindMaterials(histogram, populated, tuning.materialMargin);
  m.materialCount = table.materialCount;

  // A specular value's error is that of the minimum plus that of the range
  // scaled by the shade, each about one deviation. Where no value can
  // count the threshold is infinite, so that the kernels need no other test.
  for (int i = 0; i < kCellCount; ++i) {
    const double shade = table.shade[i];
    const double threshold =
        tuning.specularInDeviations * deviation * std::sqrt(1.0 + 2.0 * shade * shade);
    m.mayShow[i] = shade != MaterialTable::kNone && threshold <= 255.0;
    tables.cells[i] = {shade, m.mayShow[i] ? threshold : std::numeric_limits<double>::infinity()};
  }
  return m;
}

}  // namespace

GentleResult RunGentlePass(const uint8_t* input, int32_t width, int32_t height,
                           uint8_t* specularPlane, uint8_t* diffuseSamples, uint8_t* scratchPlane,
                           int threadCount, const GentleTuning& tuning,
                           const ColourKernels& kernels) {
  GentleResult result;
  if (width <= 0 || height <= 0) {
    result.ok = true;
    return result;
  }
  // The candidate values live in the scratch plane; the specular plane,
  // zero outside the spans throughout, holds per-pixel working values inside
  // them until the last step.
  uint8_t* candidates = scratchPlane;
  uint8_t* working = specularPlane;
  try {
    ColumnSpans spans(static_cast<size_t>(width));
    tbb::task_arena arena(threadCount > 0 ? threadCount : tbb::task_arena::automatic);
    arena.execute([&] {
      // A small picture's codes are worked out once, for the histogram,
      // which counts all its pixels, and kept for the candidates.
      const size_t pixelCount = static_cast<size_t>(width) * height;
      std::unique_ptr<uint32_t[]> kept;
      if (SampleStep(width, height) == 1)
        kept = std::make_unique_for_overwrite<uint32_t[]>(pixelCount);
      const Materials materials =
          FindPictureMaterials(input, width, height, tuning, kernels, kept.get());
      result.clusterCount = materials.materialCount;

      // Candidate values: the value, and the least value that still counts
      // after the slope limit.
      ForEachColumn(width, height, [&](int32_t x) {
        const size_t first = static_cast<size_t>(x) * height;
        const uint8_t* column = input + 3 * first;
        std::vector<Span>& columnSpans = spans[x];
        std::memset(candidates + first, 0, static_cast<size_t>(height));
        std::array<uint32_t, kRunBlock> worked;
        std::array<uint16_t, kRunBlock> packed;
        bool lastShows = false;
        int32_t y = 0;
        while (y < height) {
          // A block all of the colour of the pixel before it shows nothing
          // when that pixel shows nothing.
          if (y > 0 && !lastShows && y + kRunBlock <= height &&
              BlockIsOneColour(column + 3 * (y - 1))) {
            y += kRunBlock;
            continue;
          }
          const int32_t count = std::min(kRunBlock, height - y);
          const uint32_t* codes = worked.data();
          if (kept) {
            codes = kept.get() + first + y;
          } else {
            kernels.codes(column + 3 * y, count, worked.data());
          }
          // Most pixels lie in cells where nothing can show (a material's
          // own, or none below one): a block of only such pixels is passed.
          bool mayShow = false;
          for (int32_t i = 0; i < count; ++i) mayShow |= materials.mayShow[CodeCell(codes[i])];
          if (!mayShow) {
            lastShows = false;
            y += count;
            continue;
          }
          kernels.specular(codes, count, materials.tables, packed.data());
          for (int32_t i = 0; i < count; ++i, ++y) {
            if ((packed[i] & 0xff) == 0) continue;
            candidates[first + y] = static_cast<uint8_t>(packed[i]);
            working[first + y] = static_cast<uint8_t>(packed[i] >> 8);
            if (!columnSpans.empty() && columnSpans.back().bottom == y) {
              columnSpans.back().bottom = y + 1;
            } else {
              columnSpans.push_back({y, y + 1});
            }
          }
          lastShows = (packed[count - 1] & 0xff) != 0;
        }
      });
      auto forEachSpanPixel = [&](auto work) {
        ForEachColumn(width, height, [&](int32_t x) {
          for (const Span& span : spans[x]) {
            for (int32_t y = span.top; y < span.bottom; ++y)
              work(x, y, x * static_cast<size_t>(height) + y);
          }
        });
      };

      // A highlight fades in; what is left of a step must still show clearly.
      LimitSlope(candidates, width, height, spans, tuning.maxSpecularSlope);
      forEachSpanPixel([&](int32_t, int32_t, size_t p) {
        if (candidates[p] < working[p]) candidates[p] = 0;
      });

      // A specular pixel must lie in some 3 x 3 square of specular pixels:
      // single pixels and thin lines (noise, and colours mixed along an
      // outline) are left alone. First the centres of full squares...
      ForEachColumn(width, height, [&](int32_t x) {
        for (const Span& span : spans[x])
          MarkFullSquares(candidates, width, height, x, span, working);
      });
      // ... then the pixels near one, which take their value; the outputs
      // hold the input and zeros already.
      ForEachColumn(width, height, [&](int32_t x) {
        for (const Span& span : spans[x])
          KeepNearFullSquares(working, width, height, x, span, candidates);
      });
      forEachSpanPixel([&](int32_t, int32_t, size_t p) {
        specularPlane[p] = candidates[p];
        if (candidates[p] == 0) return;
        for (int c = 0; c < 3; ++c) {
          diffuseSamples[3 * p + c] = static_cast<uint8_t>(input[3 * p + c] - candidates[p]);
        }
      });
    });
  } catch (const std::exception&) {
    return GentleResult{};
  }
  result.ok = true;
  return result;
}

}  // namespace highlights::gentle

namespace highlights {

GentleResult SeparateGently(const uint8_t* inputSamples, int32_t width, int32_t height,
                            uint8_t* specularPlane, uint8_t* diffuseSamples, uint8_t* scratchPlane,
                            const GentleSettings& settings) {
  return gentle::RunGentlePass(inputSamples, width, height, specularPlane, diffuseSamples,
                               scratchPlane, settings.threadCount, gentle::GentleTuning{},
                               gentle::WidestColourKernels());
}

}  // namespace highlights
