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
#include <memory>
#include <vector>

#include "separation/gentle/colour_cells.h"
#include "separation/gentle/material_table.h"

namespace highlights::gentle {
namespace {

// Every per-pixel step works on whole columns (contiguous in memory), so a
// step that looks at neighbouring samples sees the same ones however the
// columns are shared among the threads.
template <typename ColumnWork>
void ForEachColumn(int32_t width, int32_t height, ColumnWork work) {
  const int32_t grain = std::max<int32_t>(1, 16384 / std::max<int32_t>(height, 1));
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, width, grain),
                    [&](const tbb::blocked_range<int32_t>& columns) {
                      for (int32_t x = columns.begin(); x != columns.end(); ++x) work(x);
                    });
}

using DifferenceHistogram = std::array<uint64_t, 256>;

// The sample noise as a standard deviation, from the median absolute
// difference of vertically neighbouring samples (for two independent normal
// errors the median of |a - b| is 0.954 deviations). Texture and edges only
// raise it, which makes the pass more careful, never less.
double NoiseDeviation(const uint8_t* input, int32_t width, int32_t height) {
  tbb::enumerable_thread_specific<DifferenceHistogram> local([] { return DifferenceHistogram{}; });
  ForEachColumn(width, height, [&](int32_t x) {
    DifferenceHistogram& counts = local.local();
    const uint8_t* column = input + 3 * static_cast<size_t>(x) * height;
    for (int32_t y = 0; y + 1 < height; ++y) {
      for (int c = 0; c < 3; ++c) {
        ++counts[std::abs(column[3 * y + c] - column[3 * (y + 1) + c])];
      }
    }
  });
  DifferenceHistogram counts{};
  uint64_t total = 0;
  for (const DifferenceHistogram& h : local) {
    for (int d = 0; d < 256; ++d) counts[d] += h[d];
  }
  for (uint64_t c : counts) total += c;
  if (total == 0) return 0.0;
  uint64_t seen = 0;
  int median = 0;
  while (median < 255 && 2 * (seen + counts[median]) < total) seen += counts[median++];
  return median / 0.954;
}

}  // namespace

GentleResult RunGentlePass(const uint8_t* input, int32_t width, int32_t height,
                           uint8_t* specularPlane, uint8_t* diffuseSamples, int threadCount,
                           const GentleTuning& tuning) {
  GentleResult result;
  if (width <= 0 || height <= 0) {
    result.ok = true;
    return result;
  }
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  try {
    std::unique_ptr<uint8_t[]> candidates(new uint8_t[n]);
    tbb::task_arena arena(threadCount > 0 ? threadCount : tbb::task_arena::automatic);
    arena.execute([&] {
      const double deviation = std::max(NoiseDeviation(input, width, height), tuning.minDeviation);
      const int minRange = std::max(
          tuning.minRange, static_cast<int>(std::ceil(tuning.rangeInDeviations * deviation)));

      // The materials: a histogram of every pixel with a reliable hue.
      // Clipped pixels have lost the colour they had and are not counted.
      tbb::enumerable_thread_specific<std::unique_ptr<CellHistogram>> local(
          [] { return std::make_unique<CellHistogram>(); });
      ForEachColumn(width, height, [&](int32_t x) {
        CellHistogram& histogram = *local.local();
        const uint8_t* column = input + 3 * static_cast<size_t>(x) * height;
        for (int32_t y = 0; y < height; ++y) {
          const PixelColour colour = ColourOf(column + 3 * y);
          if (colour.range >= minRange && colour.maximum < 255) histogram.Add(colour);
        }
      });
      CellHistogram histogram;
      for (const auto& h : local) histogram.Merge(*h);
      uint64_t hued = 0;
      for (const CellTotals& c : histogram.cells) hued += c.pixels;
      const uint64_t populated = std::max<uint64_t>(
          tuning.minMaterialPixels,
          static_cast<uint64_t>(std::ceil(tuning.materialShare * static_cast<double>(hued))));
      const MaterialTable materials = FindMaterials(histogram, populated);
      result.clusterCount = materials.materialCount;

      // The least specular value each cell's pixels must show to count.
      std::array<double, kCellCount> threshold;
      for (int i = 0; i < kCellCount; ++i) {
        const double shade = materials.shade[i];
        threshold[i] =
            tuning.specularInDeviations * deviation * std::sqrt(1.0 + 2.0 * shade * shade);
      }

      // Candidate specular values, pixel by pixel.
      ForEachColumn(width, height, [&](int32_t x) {
        const size_t first = static_cast<size_t>(x) * height;
        for (size_t p = first; p < first + height; ++p) {
          const PixelColour colour = ColourOf(input + 3 * p);
          uint8_t value = 0;
          if (colour.range >= minRange) {
            const double shade = materials.shade[colour.cell];
            if (shade != MaterialTable::kNone) {
              const double s = colour.minimum - colour.range * shade;
              if (s >= threshold[colour.cell]) {
                const double rounded = std::floor(s + 0.5);
                value = static_cast<uint8_t>(std::min<double>(rounded, colour.minimum));
              }
            }
          }
          candidates[p] = value;
        }
      });

      // The outputs. A candidate with too few specular neighbours is noise.
      ForEachColumn(width, height, [&](int32_t x) {
        const size_t first = static_cast<size_t>(x) * height;
        for (int32_t y = 0; y < height; ++y) {
          const size_t p = first + y;
          uint8_t value = candidates[p];
          if (value != 0) {
            int neighbours = 0;
            for (int dx = -1; dx <= 1; ++dx) {
              const int32_t nx = x + dx;
              if (nx < 0 || nx >= width) continue;
              for (int dy = -1; dy <= 1; ++dy) {
                const int32_t ny = y + dy;
                if ((dx == 0 && dy == 0) || ny < 0 || ny >= height) continue;
                neighbours += candidates[static_cast<size_t>(nx) * height + ny] != 0;
              }
            }
            if (neighbours < tuning.minSpecularNeighbours) value = 0;
          }
          specularPlane[p] = value;
          for (int c = 0; c < 3; ++c) {
            diffuseSamples[3 * p + c] = static_cast<uint8_t>(input[3 * p + c] - value);
          }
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
                            uint8_t* specularPlane, uint8_t* diffuseSamples,
                            const GentleSettings& settings) {
  return gentle::RunGentlePass(inputSamples, width, height, specularPlane, diffuseSamples,
                               settings.threadCount, gentle::GentleTuning{});
}

}  // namespace highlights
