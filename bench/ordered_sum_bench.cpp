// The centre sums of 12 M pixels with 3 labels (two sums per label, so 24 M
// additions): the plain chain in pixel order against the tiled sum that gives
// the same bits, at 1 thread and at all of them, with tiles of 16 K and 64 K
// pixels. Labels come either at random per pixel or in runs (mean length 64),
// which makes the plain chain one dependent addition after another.
//
// Beside them, the centre-sum kernel of each instruction set on one thread
// (the scalar one is the plain chain), on the same points as two planes with
// labels 1 .. 3.
//
// Counters: ns/pixel; replayed, the (tile, stream) pieces added plainly.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "separation/fast/kernels/kernels.h"
#include "separation/fast/ordered_sum.h"
#include "separation/separation_pass.h"

namespace {

constexpr size_t kPixels = 12'000'000;
constexpr int32_t kLabels = 3;

// The smallest and largest of a pixel's three chroma fractions, each being one sample divided by
// the sum of all three. Samples 50, 100 and 100 sum to 250 and give 0.2 and 0.4.
struct Point {
  double minChroma;
  double maxChroma;
};

// Parallel arrays: entry p of both belongs to pixel p. Labels run from 0 to kLabels - 1.
struct Pixels {
  std::vector<uint8_t> labels;
  std::vector<Point> points;
};

// Builds each of the two pictures on first use and keeps it until the program ends, so the
// returned reference stays valid and the benchmarks with the same flag add the same values. A
// non-empty label array marks a picture as made.
const Pixels& PixelsWithLabelRuns(bool runs) {
  static Pixels cache[2];
  Pixels& pixels = cache[runs ? 1 : 0];
  if (!pixels.labels.empty()) return pixels;
  std::mt19937_64 random(runs ? 2 : 1);
  // With every sample at least 0.25, the total divided by below is at least 0.75, never zero.
  std::uniform_real_distribution<double> sample(0.25, 255.25);
  std::uniform_int_distribution<int> label(0, kLabels - 1);
  // Counts the pixels that follow the one where a label is drawn: 63 on average, which with that
  // pixel makes 64. A new label may equal the old one, so stretches of equal labels can be longer.
  std::geometric_distribution<int> runLength(1.0 / 64.0);
  pixels.labels.resize(kPixels);
  pixels.points.resize(kPixels);
  int current = label(random);
  int left = runLength(random);
  for (size_t p = 0; p < kPixels; ++p) {
    // Without runs the test stops at its first half and every pixel draws a label. With runs, a
    // count of 2 lets two more pixels keep the label, and the third draws again.
    if (!runs || left-- == 0) {
      current = label(random);
      left = runLength(random);
    }
    pixels.labels[p] = static_cast<uint8_t>(current);
    const double a = sample(random), b = sample(random), c = sample(random);
    const double total = c + (b + a);
    // The third fraction is what the other two leave of one, so it carries their rounding.
    const double ca = a / total, cb = b / total, cc = (1.0 - ca) - cb;
    pixels.points[p] = {std::min({ca, cb, cc}), std::max({ca, cb, cc})};
  }
  return pixels;
}

void BM_PlainChain(benchmark::State& state) {
  const Pixels& pixels = PixelsWithLabelRuns(state.range(0) != 0);
  for (auto _ : state) {
    // Label k owns sums 2k and 2k + 1, so label 2 adds to entries 4 and 5. The tiled sum numbers
    // its streams the same way.
    double sums[2 * kLabels] = {};
    for (size_t p = 0; p < kPixels; ++p) {
      const int k = pixels.labels[p];
      sums[2 * k] += pixels.points[p].minChroma;
      sums[2 * k + 1] += pixels.points[p].maxChroma;
    }
    benchmark::DoNotOptimize(sums);
  }
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(kPixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/pixel"] = state.counters["ns/pixel"] * 1e9;
}

void BM_TiledSum(benchmark::State& state) {
  const Pixels& pixels = PixelsWithLabelRuns(state.range(0) != 0);
  const size_t tileSize = static_cast<size_t>(state.range(1));
  const int threads =
      state.range(2) == 0 ? tbb::info::default_concurrency() : static_cast<int>(state.range(2));
  // Rounded up, so a shorter last tile takes the rest: tiles of 16384 pixels make 733, the last
  // holding 6912.
  const size_t tileCount = (kPixels + tileSize - 1) / tileSize;
  highlights::fast::OrderedSums ordered(tileCount, 2 * kLabels);
  // Hands one tile's additions to the sink in pixel order. It only reads the shared pixels and
  // keeps nothing between calls, so tiles can be visited in any order.
  auto replay = [&](size_t tile, auto&& sink) {
    const size_t end = std::min(kPixels, (tile + 1) * tileSize);
    for (size_t p = tile * tileSize; p < end; ++p) {
      const int32_t k = pixels.labels[p];
      sink(2 * k, pixels.points[p].minChroma);
      sink(2 * k + 1, pixels.points[p].maxChroma);
    }
  };
  tbb::task_arena arena(threads);
  // Overwritten by each iteration, so the counter shows the last one's figure.
  size_t replayed = 0;
  for (auto _ : state) {
    double sums[2 * kLabels];
    arena.execute(
        [&] { replayed = highlights::fast::SumInOrder(ordered, replay, sums).replayedEntries; });
    benchmark::DoNotOptimize(sums);
  }
  state.counters["threads"] = threads;
  state.counters["replayed"] = static_cast<double>(replayed);
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(kPixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/pixel"] = state.counters["ns/pixel"] * 1e9;
}

void BM_CentreSumsKernel(benchmark::State& state) {
  const Pixels& pixels = PixelsWithLabelRuns(state.range(0) != 0);
  const std::vector<highlights::InstructionSet> sets = highlights::SupportedInstructionSets();
  const size_t set = static_cast<size_t>(state.range(1));
  // The set numbers registered below are fixed, while the list's length depends on the machine, so
  // numbers past its end are skipped.
  if (set >= sets.size()) {
    state.SkipWithError("instruction set not here");
    return;
  }
  const highlights::fast::kernels::KernelTable& kernels =
      *highlights::fast::kernels::KernelsFor(sets[set]);
  // The points are split into planes before the timed loop, so the copying isn't measured.
  std::vector<double> minChroma(kPixels), maxChroma(kPixels);
  std::vector<uint8_t> labels(kPixels);
  for (size_t p = 0; p < kPixels; ++p) {
    minChroma[p] = pixels.points[p].minChroma;
    maxChroma[p] = pixels.points[p].maxChroma;
    labels[p] = static_cast<uint8_t>(pixels.labels[p] + 1);
  }
  for (auto _ : state) {
    // One entry more than there are labels, so that labels 1 to 3 are valid indexes.
    double sumMin[kLabels + 1] = {}, sumMax[kLabels + 1] = {};
    int64_t members[kLabels + 1] = {};
    kernels.centreSums({minChroma.data(), maxChroma.data(), labels.data(), kPixels}, kLabels,
                       {sumMin, sumMax, members});
    benchmark::DoNotOptimize(sumMin);
    benchmark::DoNotOptimize(sumMax);
  }
  state.SetLabel(kernels.name);
  state.counters["ns/pixel"] =
      benchmark::Counter(static_cast<double>(kPixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns/pixel"] = state.counters["ns/pixel"] * 1e9;
}

BENCHMARK(BM_CentreSumsKernel)
    ->ArgNames({"runs", "set"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainChain)->ArgName("runs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Wall time is used because the main thread's processor time would miss work done on other
// threads.
BENCHMARK(BM_TiledSum)
    ->ArgNames({"runs", "tile", "threads"})
    ->ArgsProduct({{0, 1}, {16384, 65536}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
