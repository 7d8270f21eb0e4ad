// The gentle pass side by side with the default pass on the same pictures:
// the rendered fruit scene and the pale truth scene (both the size of a
// photograph and of a small picture), and the fruit scene with sensor noise
// on every sample, which has far more distinct colours.
//
// BM_DefaultPass runs the ratio pass and BM_GentlePass the gentle pass as
// the run does, on the bitmap's rows, each with the thread count of its
// last argument (0: every core). Counters: ns/pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "bench/prepared_pass.h"
#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "tools/truth_scenes.h"

namespace {

enum Picture { kFruit = 0, kPale = 1, kNoisyFruit = 2 };

// Deterministic noise of up to 8 levels on every sample.
void AddNoise(std::vector<uint8_t>& samples) {
  uint32_t state = 12345u;
  for (uint8_t& sample : samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int value = sample + static_cast<int>(state % 17) - 8;
    sample = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
}

// One picture as the bitmap rows both passes read (bottom row first, blue,
// green, red), with room for every output. Made once per picture and
// size.
struct BenchPicture {
  int32_t width = 0;
  int32_t height = 0;
  size_t pixelCount = 0;
  std::vector<uint8_t> rows, diffuseRows, specularRows;  // rows 4-byte aligned
  size_t rowStride = 0, specularStride = 0;
};

BenchPicture* MadePicture(int picture, int width, int height) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<BenchPicture>> made;
  auto& p = made[{picture, width, height}];
  if (p) return p.get();
  highlights::TruthScene scene;
  if (!highlights::RenderTruthScene(picture == kPale ? "pale" : "fruit", width, height, scene)) {
    return nullptr;
  }
  if (picture == kNoisyFruit) AddNoise(scene.input);
  p = std::make_unique<BenchPicture>();
  p->width = width;
  p->height = height;
  p->pixelCount = static_cast<size_t>(width) * height;
  p->rowStride = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
  p->specularStride = (static_cast<size_t>(width) + 3) / 4 * 4;
  p->rows.assign(p->rowStride * height, 0);
  p->diffuseRows.assign(p->rowStride * height, 0);
  p->specularRows.assign(p->specularStride * height, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p->rows.data() + static_cast<size_t>(height - 1 - y) * p->rowStride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* rgb = scene.input.data() + 3 * (static_cast<size_t>(y) * width + x);
      row[3 * x] = rgb[2];
      row[3 * x + 1] = rgb[1];
      row[3 * x + 2] = rgb[0];
    }
  }
  return p.get();
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

template <typename Reset, typename Pass>
void TimePass(benchmark::State& state, const BenchPicture& p, Reset reset, Pass pass) {
  double seconds = 0.0;
  for (auto _ : state) {
    reset();
    const auto start = std::chrono::steady_clock::now();
    pass();
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  state.counters["ns/pixel"] =
      seconds * 1e9 / (static_cast<double>(p.pixelCount) * static_cast<double>(state.iterations()));
}

BenchPicture* PictureOf(benchmark::State& state) {
  BenchPicture* p = MadePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                static_cast<int>(state.range(2)));
  if (p == nullptr) state.SkipWithError("out of memory");
  return p;
}

// The rows of a picture as either pass takes them.
highlights::PassImages ImagesOf(BenchPicture& p) {
  return {p.width,
          p.height,
          p.rows.data(),
          p.rowStride,
          p.diffuseRows.data(),
          p.rowStride,
          p.specularRows.data(),
          p.specularStride};
}

void BM_DefaultPass(benchmark::State& state) {
  BenchPicture* p = PictureOf(state);
  if (p == nullptr) return;
  highlights::SeparationPass pass(static_cast<int>(state.range(3)));
  if (!Prepared(state, *p, pass)) return;
  const highlights::PassImages images = ImagesOf(*p);
  TimePass(
      state, *p, [] {}, [&] { pass.Run(images, 0.5, 0.3); });
}

void BM_GentlePass(benchmark::State& state) {
  BenchPicture* p = PictureOf(state);
  if (p == nullptr) return;
  highlights::GentlePass pass(static_cast<int>(state.range(3)));
  if (!Prepared(state, *p, pass)) return;
  const highlights::PassImages images = ImagesOf(*p);
  bool ok = true;
  TimePass(
      state, *p, [] {}, [&] { ok = pass.Run(images).ok && ok; });
  if (!ok) state.SkipWithError("out of memory");
}

void Pictures(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture", "width", "height", "threads"});
  for (int picture : {kFruit, kPale, kNoisyFruit}) {
    for (auto [width, height] : {std::pair{640, 480}, std::pair{4000, 3000}}) {
      if (picture == kNoisyFruit && width == 640) continue;
      for (int threads : {1, 2, 0}) b->Args({picture, width, height, threads});
    }
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DefaultPass)->Apply(Pictures);
BENCHMARK(BM_GentlePass)->Apply(Pictures);
