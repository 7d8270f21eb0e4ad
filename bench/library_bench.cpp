// highlights::Separate on the rendered 4000x3000 fruit scene held as a
// caller's top-down RGB array: into the caller's own output buffers (made
// once), the same through one separator kept from call to call, and into
// images the library allocates per call. Each call includes
// everything a caller pays: the working buffers (but for a separator used
// again), the copy into the pass's column order and back, and the pass. Counter: ns/pixel. The
// Python module's benchmark (bench/python_module_bench.py) sets its figures against these.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "highlights/highlights.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const std::vector<uint8_t>& Scene() {
  static const std::vector<uint8_t> scene = RenderFruitScene(kWidth, kHeight).input;
  return scene;
}

highlights::ConstImageView SceneView() {
  const std::vector<uint8_t>& scene = Scene();
  return highlights::ConstImageView::Packed(scene.data(), kWidth, kHeight);
}

void PerPixel(benchmark::State& state) {
  // Seconds per iteration, inverted rate, scaled to nanoseconds per pixel.
  state.counters["ns/pixel"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight / 1e9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SeparateIntoCallerBuffers(benchmark::State& state) {
  const highlights::ConstImageView input = SceneView();
  std::vector<uint8_t> diffuse(3u * kWidth * kHeight), specular(1u * kWidth * kHeight);
  const auto diffuseView = highlights::ImageView::Packed(diffuse.data(), kWidth, kHeight, 3);
  const auto specularView = highlights::ImageView::Packed(specular.data(), kWidth, kHeight, 1);
  for (auto _ : state) {
    const highlights::Result result = highlights::Separate(input, diffuseView, specularView);
    if (!result) state.SkipWithError(highlights::ErrorMessage(result.error));
    benchmark::DoNotOptimize(diffuse.data());
  }
  PerPixel(state);
}
BENCHMARK(BM_SeparateIntoCallerBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeparatorReusedIntoCallerBuffers(benchmark::State& state) {
  const highlights::ConstImageView input = SceneView();
  std::vector<uint8_t> diffuse(3u * kWidth * kHeight), specular(1u * kWidth * kHeight);
  const auto diffuseView = highlights::ImageView::Packed(diffuse.data(), kWidth, kHeight, 3);
  const auto specularView = highlights::ImageView::Packed(specular.data(), kWidth, kHeight, 1);
  highlights::Separator separator;
  separator.Separate(input, diffuseView, specularView);  // makes its buffers, untimed
  for (auto _ : state) {
    const highlights::Result result = separator.Separate(input, diffuseView, specularView);
    if (!result) state.SkipWithError(highlights::ErrorMessage(result.error));
    benchmark::DoNotOptimize(diffuse.data());
  }
  PerPixel(state);
}
BENCHMARK(BM_SeparatorReusedIntoCallerBuffers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeparateIntoNewImages(benchmark::State& state) {
  const highlights::ConstImageView input = SceneView();
  for (auto _ : state) {
    highlights::Image diffuse, specular;
    const highlights::Result result = highlights::Separate(input, diffuse, specular);
    if (!result) state.SkipWithError(highlights::ErrorMessage(result.error));
    benchmark::DoNotOptimize(diffuse.data());
  }
  PerPixel(state);
}
BENCHMARK(BM_SeparateIntoNewImages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
