// The whole separation on arbitrary bytes: decode, convert, the pass, and
// both outputs encoded into memory. The first three bytes choose the
// clustering threshold, the percentile and the pass's thread count (1 to 12),
// so that the stages meet every shape the decoder can produce with every
// parameter (a 1 x 1 image, one row, all grey, all highlight, more than 100
// leaders...) on any number of threads. Each result is checked against the
// plain reference stages, byte for byte; the gentle method's outputs are
// checked against its rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_bmp.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "image/raw_image.h"
#include "separation/reference/reference_stages.h"
#include "separation/separation_run.h"

namespace {

using namespace highlights;

// Small images only: the reference stages are quadratic, and the decoder on
// its own is fuzzed elsewhere.
constexpr int64_t kMaxPixels = 64 * 64;

// Keeps every output as the BMP file Encode writes.
class MemoryWriter : public OutputWriter {
 public:
  bool Write(DibImage& image, const char* path, char (&error)[256]) override {
    files[path] = EncodeToMemory(image);
    error[0] = '\0';
    return true;
  }
  std::map<std::string, std::vector<uint8_t>> files;
};

std::unique_ptr<DibImage> DecodeBytes(const uint8_t* data, size_t size) {
  auto image = std::make_unique<DibImage>(kFileTypeBmp);
  DecodeFromMemory(data, size, *image);
  return image;
}

// The column-major samples of a written output: red, green, blue for the
// diffuse image, the grey level for the specular layer.
std::vector<uint8_t> SamplesOf(const std::vector<uint8_t>& file) {
  std::unique_ptr<DibImage> image = DecodeBytes(file.data(), file.size());
  Require(image->pixels != nullptr, "an output does not decode");
  RawImage* raw = DibToRawImage(image.get());
  Require(raw != nullptr, "an output does not convert");
  const size_t count = size_t{raw->width} * raw->height * raw->channels;
  std::vector<uint8_t> samples(raw->data, raw->data + count);
  ReleaseRawImage(raw);
  return samples;
}

// The input as the separation sees it: palette images widened to colour.
std::vector<uint8_t> InputSamples(const DibImage& image) {
  std::unique_ptr<DibImage> wide;
  const DibImage* colour = &image;
  if (image.header.biBitCount <= 8) {
    wide.reset(WidenToTrueColour(image));
    Require(wide != nullptr, "a palette image could not be widened");
    colour = wide.get();
  }
  RawImage* raw = DibToRawImage(colour);
  Require(raw != nullptr, "the input does not convert");
  std::vector<uint8_t> samples(raw->data, raw->data + size_t{raw->width} * raw->height * 3);
  ReleaseRawImage(raw);
  return samples;
}

}  // namespace

// A few header bytes may describe a run-length encoded picture of gigabytes,
// which the decoder validly allocates blank. Allocations above 256 MB are
// refused instead (the decode then fails for lack of memory), which keeps
// the fuzzer on pictures small enough to separate.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Thresholds from 0.0005 (hundreds of leaders) to 0.5; percentiles 0 to 1.
  const double threshold = 0.0005 + data[0] / 255.0 * 0.5;
  const double percentile = data[1] / 255.0;
  const int threads = 1 + data[2] % 12;
  std::unique_ptr<DibImage> image = DecodeBytes(data + 3, size - 3);
  if (image->pixels == nullptr) return 0;
  const int32_t width = image->header.biWidth;
  const int32_t height = image->header.biHeight;
  if (int64_t{width} * height > kMaxPixels) return 0;

  MemoryWriter writer;
  const SeparationRequest request{"input.bmp", "diffuse.bmp", "specular.bmp",
                                  percentile,  threshold,     threads};
  if (!SeparationSizeSupported(width, height)) {  // wider than 65535 pixels, with no rows
    const SeparationOutcome refused = SeparateLoadedImage(std::move(image), request, writer);
    Require(refused.error == Error::kTooLarge, "an unsupported size was not refused");
    Require(writer.files.empty(), "a refused image wrote output");
    return 0;
  }
  const std::vector<uint8_t> input = InputSamples(*image);
  const SeparationOutcome outcome = SeparateLoadedImage(std::move(image), request, writer);
  Require(outcome.error == Error::kNone, "a decoded image was not separated");
  Require(outcome.width == width && outcome.height == height, "the outcome has another size");
  Require(writer.files.size() == 2, "not both outputs were written");

  const reference::Separation expected =
      reference::SeparateReference(input, width, height, percentile, threshold);
  Require(outcome.clusterCount == expected.clusterCount,
          "cluster count differs from the reference");
  Require(SamplesOf(writer.files["diffuse.bmp"]) == expected.diffuseSamples,
          "diffuse image differs from the reference");
  Require(SamplesOf(writer.files["specular.bmp"]) == expected.specularPlane,
          "specular layer differs from the reference");

  // The gentle method on the same picture: no reference, but its rule holds
  // for every pixel: a white specular value within the smallest sample, and
  // the diffuse samples the input less it.
  MemoryWriter gentleWriter;
  SeparationRequest gentleRequest = request;
  gentleRequest.method = Method::kGentle;
  const SeparationOutcome gentle =
      SeparateLoadedImage(DecodeBytes(data + 3, size - 3), gentleRequest, gentleWriter);
  Require(gentle.error == Error::kNone, "the gentle method did not separate");
  const std::vector<uint8_t> gentleDiffuse = SamplesOf(gentleWriter.files["diffuse.bmp"]);
  const std::vector<uint8_t> gentleSpecular = SamplesOf(gentleWriter.files["specular.bmp"]);
  Require(gentleDiffuse.size() == input.size() && gentleSpecular.size() * 3 == input.size(),
          "a gentle output has another size");
  for (size_t p = 0; p < gentleSpecular.size(); ++p) {
    const uint8_t s = gentleSpecular[p];
    const uint8_t* rgb = &input[3 * p];
    Require(s <= rgb[0] && s <= rgb[1] && s <= rgb[2], "gentle specular above the minimum");
    for (int c = 0; c < 3; ++c) {
      Require(gentleDiffuse[3 * p + c] == rgb[c] - s, "gentle diffuse is not input less specular");
    }
  }
  return 0;
}
