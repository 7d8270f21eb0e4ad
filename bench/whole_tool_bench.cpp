// The whole separation tool, process start to exit, against the project's
// plain read of the same input and write of both outputs (bench/plain_io:
// the same reader, encoders, temporaries, sync and renames, without the
// separation), both run as child processes and timed the same way. Three
// cases: the fixed-path tool on the 4000x3000 fruit scene and on a real
// photograph (HIGHLIGHTS_PHOTO, see sample_photo.h; skipped when absent),
// both as BMP files, and `highlights` on the photograph's JPEG file itself,
// writing PNG outputs.
//
// Counters: tool_ms and plain_io_ms (wall time of each process),
// tool/plain_io (their ratio), peak_bytes/pixel (the tool's largest
// resident set over the pixel count).
//
// Beside it, `highlights` on the photograph's JPEG file with its outputs in
// each format, against the same run with BMP outputs, on all the CPUs this
// process may use and on one of them (the child's affinity narrowed to the
// first). Counters: tool_ms, bmp_ms and tool/bmp, the runs taken in turn.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/sample_photo.h"
#include "image/dib_image.h"
#include "tools/fruit_scene.h"

using namespace highlights;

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
  std::string Jpeg() const {
    const char* path = std::getenv("HIGHLIGHTS_PHOTO");
    return path == nullptr ? std::string() : path;
  }
  std::string Work(const char* name = "") const { return (root / "work" / name).string(); }
};

Stage& SceneStage() {
  static Stage scene(false);
  return scene;
}

Stage& PhotoStage() {
  static Stage photo(true);
  return photo;
}

// Narrows the calling process to the first CPU it may run on.
void KeepToOneCpu() {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    CPU_ZERO(&cpus);
    CPU_SET(cpu, &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
    return;
  }
}

// Runs `arguments` in `directory` with standard input and output from and to
// /dev/null, on one CPU when `oneCpu`; wall time from before the fork to
// after the wait.
ChildRun RunChild(const std::string& directory, const std::vector<std::string>& arguments,
                  bool oneCpu = false) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(directory.c_str()) != 0) _exit(127);
    if (oneCpu) KeepToOneCpu();
    dup2(null, 0);
    dup2(null, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return {};
  return WaitForChild(child, start);
}

void BM_WholeToolVersusPlainIo(benchmark::State& state) {
  const Stage& stage = state.range(0) == 0 ? SceneStage() : PhotoStage();
  if (!stage.ready) {
    state.SkipWithError(state.range(0) == 0 ? "cannot write the input scene"
                                            : "no photograph: set HIGHLIGHTS_PHOTO to a JPEG file");
    return;
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "scene " : "photo ") +
                 std::to_string(stage.width) + "x" + std::to_string(stage.height));
  const int width = stage.width;
  const int height = stage.height;
  // The fixed-path tool reads images/fruit.bmp and writes Idf.bmp and
  // Isp.bmp; `highlights` reads the JPEG file and writes PNG files.
  const bool jpeg = state.range(0) == 2;
  if (jpeg)
    state.SetLabel("photo JPEG to PNG " + std::to_string(width) + "x" + std::to_string(height));
  const std::vector<std::string> plainRun =
      jpeg ? std::vector<std::string>{PLAIN_IO_PATH, stage.Jpeg(), stage.Work("plain_d.png"),
                                      stage.Work("plain_s.png")}
           : std::vector<std::string>{PLAIN_IO_PATH, stage.Input(), stage.Work("plain_d.bmp"),
                                      stage.Work("plain_s.bmp")};
  const std::vector<std::string> toolRun =
      jpeg ? std::vector<std::string>{HIGHLIGHTS_PATH, "-q", "-o", stage.Work(), stage.Jpeg()}
           : std::vector<std::string>{SEPARATE_HIGHLIGHTS_PATH};
  double toolSeconds = 0.0, plainSeconds = 0.0;
  long peakKilobytes = 0;
  for (auto _ : state) {
    const ChildRun plain = RunChild(stage.Work(), plainRun);
    const ChildRun tool = RunChild(stage.Work(), toolRun);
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

// The output formats by their option values, BMP last (against itself).
const char* const kOutputFormats[] = {"png", "tif", "webp", "jpg", "bmp"};

void BM_HighlightsOutputFormat(benchmark::State& state) {
  const Stage& stage = PhotoStage();
  if (!stage.ready) {
    state.SkipWithError("no photograph: set HIGHLIGHTS_PHOTO to a JPEG file");
    return;
  }
  const std::string format = kOutputFormats[state.range(0)];
  const bool oneCpu = state.range(1) == 1;
  state.SetLabel("photo JPEG to " + format + " " + std::to_string(stage.width) + "x" +
                 std::to_string(stage.height) + (oneCpu ? ", one CPU" : ", all CPUs"));
  auto run = [&](const std::string& outputFormat) {
    return std::vector<std::string>{HIGHLIGHTS_PATH, "-q",        "-f", outputFormat, "-o",
                                    stage.Work(),    stage.Jpeg()};
  };
  double toolSeconds = 0.0, bmpSeconds = 0.0;
  for (auto _ : state) {
    const ChildRun tool = RunChild(stage.Work(), run(format), oneCpu);
    const ChildRun bmp = RunChild(stage.Work(), run("bmp"), oneCpu);
    if (!tool.ok || !bmp.ok) {
      state.SkipWithError("a child process failed");
      return;
    }
    toolSeconds += tool.seconds;
    bmpSeconds += bmp.seconds;
    state.SetIterationTime(tool.seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = toolSeconds * 1e3 / iterations;
  state.counters["bmp_ms"] = bmpSeconds * 1e3 / iterations;
  state.counters["tool/bmp"] = toolSeconds / bmpSeconds;
}

}  // namespace

BENCHMARK(BM_WholeToolVersusPlainIo)
    ->ArgName("case")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK(BM_HighlightsOutputFormat)
    ->ArgNames({"format", "one_cpu"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
