// The separation pass side by side with the streaming floor (a pass that
// only reads the input and writes 3N + N bytes) on four pictures: the
// rendered fruit scene at 4000x3000, the same with noise of up to 8 levels
// on every sample, a real photograph whose highlights make one cluster and
// one whose highlights make several, scaled up to a camera's size (the JPEG
// files named by HIGHLIGHTS_PHOTO and HIGHLIGHTS_COLOURS_PHOTO, see
// sample_photo.h; tools/fetch-sample-photos.sh fetches them; skipped when
// absent), each at 1, 2, 4, 8 and all threads.
//
// Counters: ns/pixel of the pass; page_faults, the minor faults of the
// process during the pass (getrusage before and after; the pass maps
// nothing, so 0); clusters, the pass's result; speedup, one thread's time
// over this one's; and where the pass went, in ns/pixel of its stages
// (PassStageTimes: minima, points, leaders, chain, or estimates, roundings
// and composition, nearest, ratios, outputs). The floor reports ns/pixel on
// one thread.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/prepared_pass.h"
#include "bench/sample_photo.h"
#include "bench/streaming_floor.h"
#include "separation/gentle_separation.h"
#include "separation/separation_pass.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using highlights::PassImages;
using highlights::SeparationPass;

enum Picture { kScene = 0, kNoisyScene = 1, kPhoto = 2, kColoursPhoto = 3 };

// A 24-bit picture as bitmap rows, bottom row first, and room for the
// outputs, all mapped.
struct Bitmap {
  int32_t width = 0;
  int32_t height = 0;
  size_t stride = 0;
  std::vector<uint8_t> input, diffuse, specular, floorPlanes;
  size_t SpecularStride() const { return (static_cast<size_t>(width) + 3) / 4 * 4; }
};

void MakeRoom(Bitmap& bitmap) {
  bitmap.stride = (3 * static_cast<size_t>(bitmap.width) + 3) / 4 * 4;
  const size_t rows = static_cast<size_t>(bitmap.height);
  bitmap.input.assign(bitmap.stride * rows, 0);
  bitmap.diffuse.assign(bitmap.stride * rows, 0);
  bitmap.specular.assign(bitmap.SpecularStride() * rows, 0);
  bitmap.floorPlanes.assign(4 * static_cast<size_t>(bitmap.width) * rows, 0);
}

// The rendered scene, top row first in `rgb`, into bottom-up BGR rows;
// with noise, every sample moved by up to 8 levels either way.
std::unique_ptr<Bitmap> SceneBitmap(bool noisy) {
  const int width = 4000, height = 3000;
  const FruitScene scene = RenderFruitScene(width, height);
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  MakeRoom(*bitmap);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->input.data() + static_cast<size_t>(height - 1 - y) * bitmap->stride;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sample = scene.input[3 * (static_cast<size_t>(y) * width + x) + c];
        if (noisy) {
          seed = seed * 1664525u + 1013904223u;
          sample += static_cast<int>(seed >> 28) - 8;
          sample = sample < 0 ? 0 : (sample > 255 ? 255 : sample);
        }
        row[3 * x + 2 - c] = static_cast<uint8_t>(sample);
      }
    }
  }
  return bitmap;
}

// A photograph of sample_photo.h; null when there is none.
std::unique_ptr<Bitmap> PhotoBitmap(int picture) {
  const std::unique_ptr<DibImage> photo =
      picture == kPhoto ? LoadSamplePhoto() : LoadColoursPhoto();
  if (photo == nullptr) return nullptr;
  auto bitmap = std::make_unique<Bitmap>();
  bitmap->width = photo->header.biWidth;
  bitmap->height = photo->header.biHeight;
  MakeRoom(*bitmap);
  std::memcpy(bitmap->input.data(), photo->pixels, bitmap->input.size());
  return bitmap;
}

Bitmap* PictureOf(int picture) {
  static std::map<int, std::unique_ptr<Bitmap>> pictures;
  auto found = pictures.find(picture);
  if (found != pictures.end()) return found->second.get();
  std::unique_ptr<Bitmap> made = picture == kPhoto || picture == kColoursPhoto
                                     ? PhotoBitmap(picture)
                                     : SceneBitmap(picture == kNoisyScene);
  return (pictures[picture] = std::move(made)).get();
}

const char* PictureName(int picture) {
  switch (picture) {
    case kScene:
      return "scene";
    case kNoisyScene:
      return "noisy scene";
    case kPhoto:
      return "photo";
    default:
      return "colours photo";
  }
}

const char* NoPhotograph(int picture) {
  return picture == kPhoto ? "no photograph: set HIGHLIGHTS_PHOTO to a JPEG file"
                           : "no photograph: set HIGHLIGHTS_COLOURS_PHOTO to a JPEG file";
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double Seconds(std::chrono::steady_clock::time_point from,
               std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Seconds per pass on one thread, per picture, for the speed-up.
std::map<int, double>& SingleThreadSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

// The state's picture (its label set) and thread count, or null with the
// benchmark skipped.
Bitmap* BenchedPicture(benchmark::State& state, int& threads) {
  const int picture = static_cast<int>(state.range(0));
  threads =
      state.range(1) == 0 ? highlights::DefaultThreadCount() : static_cast<int>(state.range(1));
  Bitmap* bitmap = PictureOf(picture);
  if (bitmap == nullptr) {
    state.SkipWithError(NoPhotograph(picture));
    return nullptr;
  }
  state.SetLabel(std::string(PictureName(picture)) + " " + std::to_string(bitmap->width) + "x" +
                 std::to_string(bitmap->height));
  return bitmap;
}

PassImages ImagesOf(Bitmap& bitmap) {
  return {bitmap.width,          bitmap.height, bitmap.input.data(),    bitmap.stride,
          bitmap.diffuse.data(), bitmap.stride, bitmap.specular.data(), bitmap.SpecularStride()};
}

void BM_SeparationPass(benchmark::State& state) {
  int threads = 0;
  Bitmap* bitmap = BenchedPicture(state, threads);
  if (bitmap == nullptr) return;
  const int picture = static_cast<int>(state.range(0));
  SeparationPass pass(threads);
  if (!Prepared(state, *bitmap, pass)) return;
  const PassImages images = ImagesOf(*bitmap);
  pass.Run(images, 0.5, 0.3);  // the first run starts the arena's threads
  double seconds = 0.0;
  long faults = 0;
  int32_t clusters = 0;
  PassStageTimes stages;
  for (auto _ : state) {
    const long faultsBefore = MinorFaults();
    const auto start = std::chrono::steady_clock::now();
    clusters = pass.Run(images, 0.5, 0.3, nullptr, &stages);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    faults += MinorFaults() - faultsBefore;
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  const double iterations = static_cast<double>(state.iterations());
  const double pixels = static_cast<double>(bitmap->width) * bitmap->height;
  state.counters["threads"] = threads;
  state.counters["ns/pixel"] = seconds * 1e9 / (pixels * iterations);
  state.counters["page_faults"] = static_cast<double>(faults) / iterations;
  state.counters["clusters"] = clusters;
  static const char* const kStageNames[PassStageTimes::kStageCount] = {
      "minima",    "points",      "leaders", "chain",  "estimates",
      "roundings", "composition", "nearest", "ratios", "outputs"};
  for (int stage = 0; stage < PassStageTimes::kStageCount; ++stage) {
    state.counters[kStageNames[stage]] = stages.seconds[stage] * 1e9 / (pixels * iterations);
  }
  if (threads == 1) SingleThreadSeconds()[picture] = seconds / iterations;
  if (SingleThreadSeconds().count(picture) != 0) {
    state.counters["speedup"] = SingleThreadSeconds()[picture] / (seconds / iterations);
  }
}

// The gentle pass on the same pictures, as the run gives it the rows.
void BM_GentlePass(benchmark::State& state) {
  int threads = 0;
  Bitmap* bitmap = BenchedPicture(state, threads);
  if (bitmap == nullptr) return;
  GentlePass pass(threads);
  if (!Prepared(state, *bitmap, pass)) return;
  const PassImages images = ImagesOf(*bitmap);
  pass.Run(images);  // the first run starts the arena's threads
  double seconds = 0.0;
  GentleResult result;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    result = pass.Run(images);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  if (!result.ok) state.SkipWithError("out of memory");
  const double pixels = static_cast<double>(bitmap->width) * bitmap->height;
  state.counters["threads"] = threads;
  state.counters["ns/pixel"] = seconds * 1e9 / (pixels * static_cast<double>(state.iterations()));
  state.counters["highlights"] = result.highlightCount;
}

void BM_StreamingFloor(benchmark::State& state) {
  Bitmap* bitmap = PictureOf(static_cast<int>(state.range(0)));
  if (bitmap == nullptr) {
    state.SkipWithError(NoPhotograph(static_cast<int>(state.range(0))));
    return;
  }
  state.SetLabel(PictureName(static_cast<int>(state.range(0))));
  // The rows hold no padding at these widths, so they are one run of
  // samples.
  const size_t n = static_cast<size_t>(bitmap->width) * bitmap->height;
  uint8_t* planes = bitmap->floorPlanes.data();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    StreamingFloor(bitmap->input.data(), n, planes, planes + n, planes + 2 * n, planes + 3 * n);
    benchmark::DoNotOptimize(planes);
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    seconds += Seconds(start, end);
    state.SetIterationTime(Seconds(start, end));
  }
  state.counters["ns/pixel"] =
      seconds * 1e9 / (static_cast<double>(n) * static_cast<double>(state.iterations()));
}

void PassArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture", "threads"});
  for (const int picture : {kScene, kNoisyScene, kPhoto, kColoursPhoto}) {
    for (const int threads : {1, 2, 4, 8, 0}) b->Args({picture, threads});
  }
}

}  // namespace

BENCHMARK(BM_StreamingFloor)
    ->ArgNames({"picture"})
    ->Args({kScene})
    ->Args({kPhoto})
    ->Args({kColoursPhoto})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeparationPass)->Apply(PassArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GentlePass)
    ->ArgNames({"picture", "threads"})
    ->ArgsProduct({{kScene, kNoisyScene, kPhoto, kColoursPhoto}, {1, 0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
