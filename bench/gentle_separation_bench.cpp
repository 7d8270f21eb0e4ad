// The gentle pass side by side with the default pass on the same pictures:
// the rendered fruit scene and the pale truth scene (both the size of a
// photograph and of a small picture), and the fruit scene with sensor noise
// on every sample, which has far more distinct colours.
//
// BM_DefaultPass runs the default pass as the run does (outputs reset, then
// the pass) on one thread; BM_GentlePass runs the gentle pass with the
// thread count of its last argument (0: every core). Counters: ns/pixel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "separation/separation_workspace.h"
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

// A workspace holding the picture in column-major order, made once per
// picture and size.
SeparationWorkspace* PictureWorkspace(int picture, int width, int height) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<SeparationWorkspace>> made;
  auto& workspace = made[{picture, width, height}];
  if (workspace) return workspace.get();
  workspace = std::make_unique<SeparationWorkspace>();
  highlights::TruthScene scene;
  if (!AllocateWorkspace(*workspace, width, height) ||
      !highlights::RenderTruthScene(picture == kPale ? "pale" : "fruit", width, height, scene)) {
    return nullptr;
  }
  if (picture == kNoisyFruit) AddNoise(scene.input);
  uint8_t* samples = workspace->inputSamples.get();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(samples + 3 * (static_cast<size_t>(x) * height + y),
                  scene.input.data() + 3 * (static_cast<size_t>(y) * width + x), 3);
    }
  }
  return workspace.get();
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

template <typename Pass>
void TimePass(benchmark::State& state, Pass pass) {
  SeparationWorkspace* w =
      PictureWorkspace(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                       static_cast<int>(state.range(2)));
  if (w == nullptr) {
    state.SkipWithError("out of memory");
    return;
  }
  double seconds = 0.0;
  for (auto _ : state) {
    ResetOutputs(*w);
    const auto start = std::chrono::steady_clock::now();
    pass(*w);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  state.counters["ns/pixel"] =
      seconds * 1e9 /
      (static_cast<double>(w->pixelCount) * static_cast<double>(state.iterations()));
}

void BM_DefaultPass(benchmark::State& state) {
  TimePass(state, [](SeparationWorkspace& w) { RunSeparationPass(w, 0.5, 0.3); });
}

void BM_GentlePass(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(3));
  bool ok = true;
  TimePass(state, [&](SeparationWorkspace& w) {
    ok = highlights::SeparateGently(w.inputSamples.get(), w.width, w.height, w.specularPlane.get(),
                                    w.diffuseSamples.get(), w.maskPlane.get(), {threads})
             .ok &&
         ok;
  });
  if (!ok) state.SkipWithError("out of memory");
}

void Pictures(benchmark::internal::Benchmark* b, bool withThreads) {
  b->ArgNames({"picture", "width", "height", "threads"});
  for (int picture : {kFruit, kPale, kNoisyFruit}) {
    for (auto [width, height] : {std::pair{640, 480}, std::pair{4000, 3000}}) {
      if (picture == kNoisyFruit && width == 640) continue;
      if (!withThreads) {
        b->Args({picture, width, height, 1});
        continue;
      }
      for (int threads : {1, 2, 0}) b->Args({picture, width, height, threads});
    }
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DefaultPass)->Apply([](benchmark::internal::Benchmark* b) { Pictures(b, false); });
BENCHMARK(BM_GentlePass)->Apply([](benchmark::internal::Benchmark* b) { Pictures(b, true); });
