// The separation pass on the rendered fruit scene, side by side with the
// streaming floor (a pass that only reads the input and writes 3N + N
// bytes), at 640x480 and 4000x3000 with the tool's threshold 0.3, and at
// 4000x3000 with 0.03, which gives the scene 60 clusters instead of 3.
//
// Counters: ns/pixel of the pass; floor_ns/pixel of the floor kernel run in
// the same iterations on the same input; pass/floor, the ratio of the two;
// clusters, the pass's result.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "bench/streaming_floor.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"
#include "tools/fruit_scene.h"

namespace {

// A workspace holding the rendered scene, made once per size.
struct SceneWorkspace {
  SeparationWorkspace workspace;
  Plane<uint8_t> floorPlanes;  // four planes for the floor kernel
};

SceneWorkspace* SceneOfSize(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<SceneWorkspace>> scenes;
  auto& scene = scenes[{width, height}];
  if (scene) return scene.get();
  scene = std::make_unique<SceneWorkspace>();
  if (!AllocateWorkspace(scene->workspace, width, height) ||
      !AllocatePlane(scene->floorPlanes, 4 * scene->workspace.pixelCount)) {
    return nullptr;
  }
  const FruitScene fruit = RenderFruitScene(width, height);
  uint8_t* samples = scene->workspace.inputSamples.get();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(samples + 3 * (static_cast<size_t>(x) * height + y),
                  fruit.input.data() + 3 * (static_cast<size_t>(y) * width + x), 3);
    }
  }
  return scene.get();
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void RunFloor(SceneWorkspace& scene) {
  const size_t n = scene.workspace.pixelCount;
  uint8_t* planes = scene.floorPlanes.get();
  StreamingFloor(scene.workspace.inputSamples.get(), n, planes, planes + n, planes + 2 * n,
                 planes + 3 * n);
  benchmark::DoNotOptimize(planes);
  benchmark::ClobberMemory();
}

void BM_SeparationPass(benchmark::State& state) {
  SceneWorkspace* scene =
      SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (scene == nullptr) {
    state.SkipWithError("out of memory");
    return;
  }
  SeparationWorkspace& w = scene->workspace;
  const double threshold = static_cast<double>(state.range(2)) / 1000.0;
  double passSeconds = 0.0, floorSeconds = 0.0;
  int32_t clusterCount = 0;
  for (auto _ : state) {
    ResetOutputs(w);
    const auto floorStart = std::chrono::steady_clock::now();
    RunFloor(*scene);
    const auto passStart = std::chrono::steady_clock::now();
    clusterCount = RunSeparationPass(w, 0.5, threshold);
    benchmark::ClobberMemory();
    const auto passEnd = std::chrono::steady_clock::now();
    floorSeconds += Seconds(floorStart, passStart);
    passSeconds += Seconds(passStart, passEnd);
    state.SetIterationTime(Seconds(passStart, passEnd));
  }
  const double pixels = static_cast<double>(w.pixelCount) * static_cast<double>(state.iterations());
  state.counters["ns/pixel"] = passSeconds * 1e9 / pixels;
  state.counters["floor_ns/pixel"] = floorSeconds * 1e9 / pixels;
  state.counters["pass/floor"] = passSeconds / floorSeconds;
  state.counters["clusters"] = clusterCount;
}

void BM_StreamingFloor(benchmark::State& state) {
  SceneWorkspace* scene =
      SceneOfSize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (scene == nullptr) {
    state.SkipWithError("out of memory");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RunFloor(*scene);
    const auto end = std::chrono::steady_clock::now();
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  state.counters["ns/pixel"] =
      seconds * 1e9 /
      (static_cast<double>(scene->workspace.pixelCount) * static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_SeparationPass)
    ->ArgNames({"width", "height", "threshold_e3"})
    ->Args({640, 480, 300})
    ->Args({4000, 3000, 300})
    ->Args({4000, 3000, 30})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamingFloor)
    ->ArgNames({"width", "height"})
    ->Args({640, 480})
    ->Args({4000, 3000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
