// A batch of 16 copies of the 4000x3000 fruit scene (as BMP files), or of a
// real photograph (the JPEG file named by HIGHLIGHTS_PHOTO; skipped when it
// is not set; the outputs are then PNG files): `highlights` on all of
// them in one process, against the recipe for many files of
// docs/command-line.md, `xargs -P <CPUs> -n 1 highlights` (one process per
// file, as many at once as the process may use CPUs), and against one file
// at a time
// (`highlights --threads 1`). Every run is a child process started with
// posix_spawn and timed from the spawn to the end of its wait.
//
// Counters: tool_ms, xargs_ms and one_at_a_time_ms (wall time of each),
// tool/xargs (their ratio; at most 1 is the target), tool_peak_MB (the
// batch process's largest resident set: what its bounded number of files
// in work take) and xargs_child_peak_MB (the largest single process of the
// recipe; the recipe holds as many of those at once as it runs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/picture_size.h"
#include "common/machine.h"
#include "image/dib_image.h"
#include "tools/fruit_scene.h"

using namespace highlights;

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kCopies = 16;

// The inputs, and a list of them for xargs, in a scratch directory.
struct Stage {
  fs::path root;
  std::vector<std::string> inputs;
  std::string label;
  bool ready = false;

  explicit Stage(bool photo) {
    root = fs::temp_directory_path() /
           ("batch-bench-" + std::to_string(getpid()) + (photo ? "-photo" : "-scene"));
    fs::create_directories(root / "in");
    std::string first;
    if (photo) {
      const char* path = std::getenv("HIGHLIGHTS_PHOTO");
      std::error_code error;
      if (path == nullptr) return;
      first = (root / "in" / "photo00.jpg").string();
      fs::copy_file(path, first, fs::copy_options::overwrite_existing, error);
      if (error) return;
      label = fs::path(path).filename().string();
    } else {
      const FruitScene scene = RenderFruitScene(kPictureWidth, kPictureHeight);
      const auto image = ColourLayerToDib(kPictureWidth, kPictureHeight, scene.input);
      first = (root / "in" / "photo00.bmp").string();
      if (image == nullptr || !image->Save(first.c_str(), kFileTypeBmp)) return;
      label = std::to_string(kPictureWidth) + "x" + std::to_string(kPictureHeight);
    }
    const std::string extension = photo ? ".jpg" : ".bmp";
    std::ofstream list(List());
    for (int i = 0; i < kCopies; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo%02d%s", i, extension.c_str());
      const fs::path input = root / "in" / name;
      if (i > 0) fs::copy_file(first, input, fs::copy_options::overwrite_existing);
      inputs.push_back(input.string());
      list << input.string() << '\n';
    }
    ready = static_cast<bool>(list);
  }
  ~Stage() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string List() const { return (root / "inputs.txt").string(); }
  std::string Out(const char* name) const { return (root / name).string(); }
};

// Runs `arguments` (the program found on PATH) with its output going to
// /dev/null; the wall time from the spawn to the end of the wait.
ChildRun Spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  return WaitForChild(child, start);
}

void BM_BatchVersusXargs(benchmark::State& state) {
  static Stage scene(false);
  static Stage photo(true);
  const Stage& stage = state.range(0) == 0 ? scene : photo;
  if (!stage.ready) {
    state.SkipWithError(state.range(0) == 0 ? "cannot write the inputs"
                                            : "no photograph: set HIGHLIGHTS_PHOTO to a JPEG file");
    return;
  }
  const std::string cpus = std::to_string(highlights::DefaultThreadCount());
  auto highlights = [&](std::vector<std::string> arguments, const char* folder) {
    arguments.insert(arguments.begin(), HIGHLIGHTS_PATH);
    arguments.insert(arguments.end(), {"-q", "-o", stage.Out(folder)});
    arguments.insert(arguments.end(), stage.inputs.begin(), stage.inputs.end());
    return arguments;
  };
  const std::vector<std::string> batch = highlights({}, "batch");
  const std::vector<std::string> oneAtATime = highlights({"--threads", "1"}, "one");
  const std::vector<std::string> xargs = {
      "xargs", "-a", stage.List(),      "-P", cpus, "-n", "1", HIGHLIGHTS_PATH,
      "-q",    "-o", stage.Out("xargs")};
  // One run of each first: the inputs in the page cache, the outputs'
  // folders made, for every contender alike.
  if (!Spawn(batch).ok || !Spawn(xargs).ok) {
    state.SkipWithError("a child process failed");
    return;
  }
  double toolSeconds = 0.0, xargsSeconds = 0.0, oneSeconds = 0.0;
  long toolPeak = 0, xargsPeak = 0;
  for (auto _ : state) {
    const ChildRun tool = Spawn(batch);
    const ChildRun recipe = Spawn(xargs);
    const ChildRun one = Spawn(oneAtATime);
    if (!tool.ok || !recipe.ok || !one.ok) {
      state.SkipWithError("a child process failed");
      return;
    }
    toolSeconds += tool.seconds;
    xargsSeconds += recipe.seconds;
    oneSeconds += one.seconds;
    toolPeak = std::max(toolPeak, tool.peakKilobytes);
    xargsPeak = std::max(xargsPeak, recipe.peakKilobytes);
    state.SetIterationTime(tool.seconds);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["tool_ms"] = toolSeconds * 1e3 / iterations;
  state.counters["xargs_ms"] = xargsSeconds * 1e3 / iterations;
  state.counters["one_at_a_time_ms"] = oneSeconds * 1e3 / iterations;
  state.counters["tool/xargs"] = toolSeconds / xargsSeconds;
  state.counters["tool_peak_MB"] = static_cast<double>(toolPeak) / 1024.0;
  state.counters["xargs_child_peak_MB"] = static_cast<double>(xargsPeak) / 1024.0;
  state.SetLabel(std::to_string(kCopies) + " x " + stage.label + ", xargs -P " + cpus);
}

}  // namespace

BENCHMARK(BM_BatchVersusXargs)
    ->ArgName("photo")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
