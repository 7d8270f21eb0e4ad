// Decoding and encoding a 12-Mpixel (4000 x 3000) JPEG and PNG, through the
// libraries directly and through the project's reader and writer, side by
// side. The direct forms are the plain uses of each library: decode into a
// top-down RGB buffer, encode from one. The project's forms produce and take
// the bottom-up BGR bitmap the separation works on, so the difference is
// what the wrappers cost. Encoders write to /dev/null (TIFF to a scratch
// file) in both forms, with the same settings (JPEG quality 95 with
// full-resolution colour, PNG with zlib's run-length strategy). The
// project's PNG, TIFF and WebP writers, which compress on several threads,
// are measured on one thread (threads:1) and on all of this process's
// (threads:0).
#include <benchmark/benchmark.h>

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/picture_size.h"
#include "image/dib_image.h"
#include "image/formats/image_formats.h"
#include "tests/support/jpeg_compression.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

namespace fmt = highlights::formats;

constexpr int kQuality = 95;

// The rendered scene with a little noise on every sample, as a camera's
// picture has: flat areas would make both codecs unrealistically fast.
struct Photo {
  std::vector<uint8_t> rgb;  // top row first
  std::unique_ptr<DibImage> bitmap;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> png;
};

std::vector<uint8_t> EncodeJpegDirect(const std::vector<uint8_t>& rgb, std::FILE* file);
std::vector<uint8_t> EncodePngDirect(const std::vector<uint8_t>& rgb, std::FILE* file);

const Photo& SharedPhoto() {
  static const Photo photo = [] {
    Photo p;
    FruitScene scene = RenderFruitScene(kPictureWidth, kPictureHeight);
    uint32_t state = 12345;
    for (uint8_t& sample : scene.input) {
      state = state * 1664525u + 1013904223u;
      const int noisy = sample + static_cast<int>(state >> 29) - 4;
      sample = static_cast<uint8_t>(noisy < 0 ? 0 : noisy > 255 ? 255 : noisy);
    }
    p.rgb = scene.input;
    p.bitmap = ColourLayerToDib(kPictureWidth, kPictureHeight, p.rgb);
    p.jpeg = EncodeJpegDirect(p.rgb, nullptr);
    p.png = EncodePngDirect(p.rgb, nullptr);
    return p;
  }();
  return photo;
}

std::FILE* DevNull() {
  static std::FILE* const sink = std::fopen("/dev/null", "wb");
  return sink;
}

// Encodes into memory when `file` is null (to make the inputs), else to it.
std::vector<uint8_t> EncodeJpegDirect(const std::vector<uint8_t>& rgb, std::FILE* file) {
  JpegCompression compression(kPictureWidth, kPictureHeight, 3, JCS_RGB, kQuality, file);
  for (int y = 0; y < kPictureHeight; ++y)
    compression.WriteRow(rgb.data() + static_cast<size_t>(y) * kPictureWidth * 3);
  return compression.Finish();
}

std::vector<uint8_t> EncodePngDirect(const std::vector<uint8_t>& rgb, std::FILE* file) {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  if (file != nullptr) {
    spng_set_png_file(context, file);
  } else {
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
  }
  spng_set_option(context, SPNG_IMG_COMPRESSION_STRATEGY, 3);  // Z_RLE
  spng_ihdr header{};
  header.width = kPictureWidth;
  header.height = kPictureHeight;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(context, &header);
  if (spng_encode_image(context, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
    std::abort();
  std::vector<uint8_t> bytes;
  if (file == nullptr) {
    size_t size = 0;
    int error = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(context, &size, &error));
    bytes.assign(buffer, buffer + size);
    std::free(buffer);
  }
  spng_ctx_free(context);
  return bytes;
}

// A new picture for every decode, as the reader makes one: the memory is
// the system's fresh pages in both forms.
std::unique_ptr<uint8_t[]> NewRgbPicture() {
  return std::make_unique_for_overwrite<uint8_t[]>(size_t{kPictureWidth} * kPictureHeight * 3);
}

// The project's reader on one of the encoded inputs.
void DecodeThroughReader(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    fmt::DecodedImage decoded = fmt::ReadImageBytes(file);
    if (!decoded.status.ok()) std::abort();
    benchmark::DoNotOptimize(decoded.image->pixels);
  }
}

// The project's writer on the photograph's bitmap. libtiff goes back over
// what it has written, which /dev/null does not keep (the writer fails
// there): TIFF files are written over one scratch file instead.
void EncodeThroughWriter(benchmark::State& state, fmt::Format format,
                         const fmt::EncodeSettings& settings = {}) {
  const Photo& photo = SharedPhoto();
  std::FILE* const scratch = format == fmt::Format::kTiff ? std::tmpfile() : nullptr;
  if (format == fmt::Format::kTiff && scratch == nullptr) {
    state.SkipWithError("no scratch file for the TIFF files");
    return;
  }
  for (auto _ : state) {
    if (scratch != nullptr) std::rewind(scratch);
    std::FILE* const file = scratch != nullptr ? scratch : DevNull();
    if (!fmt::WriteImage(*photo.bitmap, format, file, settings).ok()) std::abort();
  }
  if (scratch != nullptr) std::fclose(scratch);
}

void JpegDecodeLibrary(benchmark::State& state) {
  const Photo& photo = SharedPhoto();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> rgb = NewRgbPicture();
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, photo.jpeg.data(), photo.jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = rgb.get() + size_t{info.output_scanline} * kPictureWidth * 3;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(rgb.get());
  }
}

void JpegDecodeReader(benchmark::State& state) { DecodeThroughReader(state, SharedPhoto().jpeg); }

void JpegEncodeLibrary(benchmark::State& state) {
  const Photo& photo = SharedPhoto();
  for (auto _ : state) EncodeJpegDirect(photo.rgb, DevNull());
}

void JpegEncodeWriter(benchmark::State& state) {
  EncodeThroughWriter(state, fmt::Format::kJpeg, {.quality = kQuality});
}

void PngDecodeLibrary(benchmark::State& state) {
  const Photo& photo = SharedPhoto();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> rgb = NewRgbPicture();
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, photo.png.data(), photo.png.size());
    if (spng_decode_image(context, rgb.get(), size_t{kPictureWidth} * kPictureHeight * 3,
                          SPNG_FMT_RGB8, 0) != 0)
      std::abort();
    spng_ctx_free(context);
    benchmark::DoNotOptimize(rgb.get());
  }
}

void PngDecodeReader(benchmark::State& state) { DecodeThroughReader(state, SharedPhoto().png); }

void PngEncodeLibrary(benchmark::State& state) {
  const Photo& photo = SharedPhoto();
  for (auto _ : state) EncodePngDirect(photo.rgb, DevNull());
}

void PngEncodeWriter(benchmark::State& state) {
  EncodeThroughWriter(state, fmt::Format::kPng, {.threads = static_cast<int>(state.range(0))});
}

void TiffEncodeWriter(benchmark::State& state) {
  EncodeThroughWriter(state, fmt::Format::kTiff, {.threads = static_cast<int>(state.range(0))});
}

void WebpEncodeWriter(benchmark::State& state) {
  EncodeThroughWriter(state, fmt::Format::kWebp,
                      {.quality = kQuality, .threads = static_cast<int>(state.range(0))});
}

}  // namespace

BENCHMARK(JpegDecodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegDecodeReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegEncodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JpegEncodeWriter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngDecodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngDecodeReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngEncodeLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PngEncodeWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(TiffEncodeWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(WebpEncodeWriter)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
