// The whole separation tool, process start to exit, on the 4000x3000 fruit
// scene and on a real photograph (HIGHLIGHTS_PHOTO, see sample_photo.h;
// skipped when absent), against a plain read of the same input and a plain
// write of the same output byte counts (bench/plain_io), both run as child
// processes and timed the same way.
//
// Counters: tool_ms and plain_io_ms (wall time of each process),
// tool/plain_io (their ratio), peak_bytes/pixel (the tool's largest
// resident set over the pixel count).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/sample_photo.h"
#include "image/dib_image.h"
#include "tools/fruit_scene.h"

namespace {

// A scratch directory laid out as the tool expects: the input at
// images/fruit.bmp, the tool run in work/.
struct Stage {
  std::filesystem::path root;
  bool ready = false;
  int width = 0;
  int height = 0;

  // The picture: the rendered scene, or the photograph.
  explicit Stage(bool photo) {
    root = std::filesystem::temp_directory_path() /
           ("whole-tool-bench-" + std::to_string(getpid()) + (photo ? "-photo" : "-scene"));
    std::filesystem::create_directories(root / "images");
    std::filesystem::create_directories(root / "work");
    std::unique_ptr<DibImage> image;
    if (photo) {
      image = LoadSamplePhoto();
    } else {
      const FruitScene scene = RenderFruitScene(4000, 3000);
      image = ColourLayerToDib(4000, 3000, scene.input);
    }
    if (image == nullptr) return;
    width = image->header.biWidth;
    height = image->header.biHeight;
    ready = image->Save(Input().c_str(), kFileTypeBmp);
  }
  ~Stage() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string Input() const { return (root / "images" / "fruit.bmp").string(); }
  std::string Work(const char* name = "") const { return (root / "work" / name).string(); }
};

// Runs `arguments` in `directory` with standard input and output from and to
// /dev/null; wall time from before the fork to after the wait.
ChildRun RunChild(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(directory.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return {};
  return WaitForChild(child, start);
}

void BM_WholeToolVersusPlainIo(benchmark::State& state) {
  static Stage scene(false);
  static Stage photo(true);
  const Stage& stage = state.range(0) == 0 ? scene : photo;
  if (!stage.ready) {
    state.SkipWithError(state.range(0) == 0 ? "cannot write the input scene"
                                            : "no photograph: set HIGHLIGHTS_PHOTO to a JPEG file");
    return;
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "scene " : "photo ") +
                 std::to_string(stage.width) + "x" + std::to_string(stage.height));
  const int width = stage.width;
  const int height = stage.height;
  // The byte counts of the tool's outputs: 24-bit rows and 8-bit rows with a
  // 256-entry palette, each row padded to four bytes.
  const size_t diffuseBytes = 54 + static_cast<size_t>((3 * width + 3) / 4 * 4) * height;
  const size_t specularBytes = 1078 + static_cast<size_t>((width + 3) / 4 * 4) * height;
  double toolSeconds = 0.0, plainSeconds = 0.0;
  long peakKilobytes = 0;
  for (auto _ : state) {
    const ChildRun plain =
        RunChild(stage.Work(), {PLAIN_IO_PATH, stage.Input(), stage.Work("plain_a.bmp"),
                                std::to_string(diffuseBytes), stage.Work("plain_b.bmp"),
                                std::to_string(specularBytes)});
    const ChildRun tool = RunChild(stage.Work(), {SEPARATE_HIGHLIGHTS_PATH});
    if (!plain.ok || !tool.ok) {
      state.SkipWithError("a child process failed");
      return;
    }
    plainSeconds += plain.seconds;
    toolSeconds += tool.seconds;
    peakKilobytes = std::max(peakKilobytes, tool.peakKilobytes);
    state.SetIterationTime(tool.seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = toolSeconds * 1e3 / iterations;
  state.counters["plain_io_ms"] = plainSeconds * 1e3 / iterations;
  state.counters["tool/plain_io"] = toolSeconds / plainSeconds;
  state.counters["peak_bytes/pixel"] =
      static_cast<double>(peakKilobytes) * 1024.0 / (static_cast<double>(width) * height);
}

}  // namespace

BENCHMARK(BM_WholeToolVersusPlainIo)
    ->ArgName("photo")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
