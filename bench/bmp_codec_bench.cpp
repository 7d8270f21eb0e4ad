// Reading and writing a 4000 x 3000 24-bit BMP file beside a plain read and
// write of the same number of bytes. A 24-bit file is one read into the
// bitmap block and two writes out of it, so the codec should cost little
// more than the plain transfer; the ratio benchmarks time both in turn, in
// the same iterations, and report codec time over plain time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/picture_size.h"
#include "image/dib_image.h"

using namespace highlights;

namespace {

// A scratch directory with the test image in it, for the whole program.
class BenchFiles {
 public:
  BenchFiles() {
    directory_ = std::filesystem::temp_directory_path() /
                 ("bmp-codec-bench-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(directory_);
    DibImage image(kPictureWidth, kPictureHeight, 24, kFileTypeBmp);
    for (uint32_t i = 0; i < image.header.biSizeImage; ++i)
      image.pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    if (!image.Save(Input().c_str(), kFileTypeBmp)) std::abort();
    fileBytes_ = std::filesystem::file_size(Input());
  }
  ~BenchFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  std::string Input() const { return (directory_ / "input.bmp").string(); }
  std::string Output() const { return (directory_ / "output.bmp").string(); }
  size_t FileBytes() const { return fileBytes_; }

 private:
  std::filesystem::path directory_;
  size_t fileBytes_ = 0;
};

const BenchFiles& Files() {
  static const BenchFiles files;
  return files;
}

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Loading the file into a new bitmap, and freeing it.
void DecodeOnce() {
  DibImage image(Files().Input().c_str(), kFileTypeBmp);
  if (image.pixels == nullptr) std::abort();
  benchmark::DoNotOptimize(image.pixels[0]);
}

// What any reader must do at least: open, allocate, read the bytes, free.
void PlainReadOnce() {
  const size_t bytes = Files().FileBytes();
  std::FILE* file = std::fopen(Files().Input().c_str(), "rb");
  auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
  if (file == nullptr || buffer == nullptr || std::fread(buffer, 1, bytes, file) != bytes)
    std::abort();
  benchmark::DoNotOptimize(buffer[0]);
  std::free(buffer);
  std::fclose(file);
}

void EncodeOnce(DibImage& image) {
  std::FILE* file = std::fopen(Files().Output().c_str(), "wb");
  if (file == nullptr || !image.Encode(file, kFileTypeBmp)) std::abort();
  std::fclose(file);
}

void PlainWriteOnce(const uint8_t* bytes, size_t count) {
  std::FILE* file = std::fopen(Files().Output().c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes, 1, count, file) != count) std::abort();
  std::fclose(file);
}

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) DecodeOnce();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().FileBytes()));
}

void BM_PlainRead(benchmark::State& state) {
  for (auto _ : state) PlainReadOnce();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().FileBytes()));
}

void BM_Encode(benchmark::State& state) {
  DibImage image(Files().Input().c_str(), kFileTypeBmp);
  for (auto _ : state) EncodeOnce(image);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().FileBytes()));
}

// The file's own bytes, in memory, to write back out plainly.
uint8_t* FileContents() {
  const size_t bytes = Files().FileBytes();
  auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
  std::FILE* file = std::fopen(Files().Input().c_str(), "rb");
  if (file == nullptr || buffer == nullptr || std::fread(buffer, 1, bytes, file) != bytes)
    std::abort();
  std::fclose(file);
  return buffer;
}

void BM_PlainWrite(benchmark::State& state) {
  uint8_t* contents = FileContents();
  for (auto _ : state) PlainWriteOnce(contents, Files().FileBytes());
  std::free(contents);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().FileBytes()));
}

// Codec and plain transfer in turn, so both see the same machine state.
void BM_DecodeOverPlainRead(benchmark::State& state) {
  double codecSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    DecodeOnce();
    codecSeconds += SecondsSince(start);
    start = Clock::now();
    PlainReadOnce();
    plainSeconds += SecondsSince(start);
  }
  state.counters["ratio"] = codecSeconds / plainSeconds;
}

void BM_EncodeOverPlainWrite(benchmark::State& state) {
  DibImage image(Files().Input().c_str(), kFileTypeBmp);
  uint8_t* contents = FileContents();
  double codecSeconds = 0, plainSeconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    EncodeOnce(image);
    codecSeconds += SecondsSince(start);
    start = Clock::now();
    PlainWriteOnce(contents, Files().FileBytes());
    plainSeconds += SecondsSince(start);
  }
  std::free(contents);
  state.counters["ratio"] = codecSeconds / plainSeconds;
}

BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOverPlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOverPlainWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
