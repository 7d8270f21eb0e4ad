// Writes the image reader fuzzer's seed corpus into the directory named on
// the command line: small files of every format and layout the reader
// knows, made by the format libraries through the tests' fixture builder.
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/support/formats_fixture.h"

namespace {

using namespace formats_fixture;

std::vector<Seed> Seeds() {
  const Picture rgb = Noise(16, 12, 3, 8);
  const Picture rgba = Noise(16, 12, 4, 8);
  const Picture grey = Noise(16, 12, 1, 8);
  const Picture rgb16 = Noise(16, 12, 3, 16);
  const Picture greyAlpha16 = Noise(16, 12, 2, 16);
  const std::vector<uint8_t> palette = {10, 20, 30, 200, 100, 50, 0, 255, 128, 9, 9, 9};
  std::vector<uint8_t> indices;
  for (int i = 0; i < 16 * 12; ++i) indices.push_back(static_cast<uint8_t>(i % 4));
  return {
      {"rgb8.png", PngBytes(rgb)},
      {"rgba8-profile.png", PngBytes(rgba, {.profile = SampleProfile()})},
      {"grey8-interlaced.png", PngBytes(grey, {.interlaced = true})},
      {"rgb16.png", PngBytes(rgb16)},
      {"grey-alpha16.png", PngBytes(greyAlpha16)},
      {"palette-transparency.png", PalettePng(16, 12, indices, palette, {255, 0, 128, 255})},
      {"colour.jpg", JpegBytes(rgb, {.quality = 80})},
      {"grey.jpg", JpegBytes(grey, {.quality = 80})},
      {"exif-orientation-6.jpg", JpegBytes(Corners(16, 16), {.exifOrientation = 6})},
      {"profile.jpg", JpegBytes(rgb, {.quality = 50, .profile = SampleProfile()})},
      {"cmyk.jpg", JpegBytes(rgba, {.cmyk = true})},
      {"rgb8.tif", TiffBytes(rgb)},
      {"rgba8-tiled-planes.tif", TiffBytes(rgba, {.tiled = true, .separatePlanes = true})},
      {"grey16-min-is-white-orientation-8.tif",
       TiffBytes(Noise(16, 12, 1, 16), {.orientation = 8, .minIsWhite = true})},
      {"rgb16-deflate-profile.tif",
       TiffBytes(rgb16, {.profile = SampleProfile(), .deflate = true})},
      {"premultiplied.tif", TiffBytes(rgba, {.premultiplied = true})},
      {"palette.tif", PaletteTiff(16, 12, indices, palette)},
      {"lossless-rgba.webp", WebpBytes(rgba)},
      {"lossy-rgb.webp", WebpBytes(rgb, {.lossless = false})},
      {"lossless-profile.webp", WebpBytes(rgb, {.profile = SampleProfile()})},
  };
}

}  // namespace

int main(int argc, char** argv) { return WriteSeedCorpus(argc, argv, Seeds()); }
