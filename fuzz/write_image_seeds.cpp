// Writes the image reader fuzzer's seed corpus into the directory named on
// the command line: small files of every format and layout the reader
// knows, made by the format libraries' own encoders through the tests'
// fixture builder, and the hostile and damaged files of the tests (kept as
// regressions too, under the same names).
#include <vector>

#include "fuzz/seed_corpus.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/hostile_files.h"

namespace {

using namespace formats_fixture;

// Builds every seed in memory and returns them together. Each name becomes a file name in one
// directory, opened for overwriting, so a repeated name would silently replace the earlier seed.
// Seed keeps only the pointer to its name, which is why the names are literals; one taken from a
// temporary string would dangle.
std::vector<Seed> Seeds() {
  // The pictures share one small size and differ in channel count and sample depth, so that one
  // picture can feed several encoders. The four-channel one also serves as the source of the CMYK
  // JPEG.
  const Picture rgb = Noise(16, 12, 3, 8);
  const Picture rgba = Noise(16, 12, 4, 8);
  const Picture grey = Noise(16, 12, 1, 8);
  const Picture rgb16 = Noise(16, 12, 3, 16);
  const Picture greyAlpha16 = Noise(16, 12, 2, 16);
  // Four colours of three bytes each. The count ties three things together: the indices run from 0
  // to 3, and the palette PNG passes four transparency values. Dropping a colour without changing
  // the modulus below would leave indices that point past the palette.
  const std::vector<uint8_t> palette = {10, 20, 30, 200, 100, 50, 0, 255, 128, 9, 9, 9};
  std::vector<uint8_t> indices;
  // One index for each of the 192 pixels. As 16 is a multiple of 4, every row repeats 0, 1, 2, 3
  // and the picture is vertical stripes: pixel 17, the second of row 1, gets index 1, the colour
  // 200, 100, 50, which the PNG makes fully transparent.
  for (int i = 0; i < 16 * 12; ++i) indices.push_back(static_cast<uint8_t>(i % 4));
  // 16 and 12 repeat the size of the pictures this block is attached to, so change them together.
  // The TIFF seed does not take this block; it asks its encoder for camera data with a flag
  // instead.
  const Bytes exif = CameraExif(6, 16, 12);
  const Bytes xmp = SampleXmp();
  // Ordinary files come first, then damaged ones, then those with metadata and the newer formats.
  // Sizes quoted in names follow from the arguments, as 20000 x 20000 is 400 million pixels, so a
  // changed argument needs a changed name. The last BMP size is picked to the byte: 23859 pixels
  // take 71577 bytes, and 60003 such rows stay just under 2^32, but padding each row to 71580
  // takes the total to 4295014740, just over it. PlanSizes refuses that, and PlanRows refuses the
  // negative width.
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
      {"tiff-tile-far-larger-than-its-picture.tif", hostile_files::TiffInOneHugeTile()},
      {"tiff-jpeg-strip-cut-short.tif", hostile_files::TiffWithJpegCutShort()},
      {"tiff-jpeg-stray-bytes-after-its-start.tif", hostile_files::JpegTiffWithStrayBytes().stray},
      {"tiff-fax-strip-cut-short.tif", hostile_files::FaxTiffCutShort()},
      {"tiff-fax-page-without-byte-counts.tif", hostile_files::FaxTiffWithoutByteCounts()},
      {"tiff-fax-page-of-three-samples.tif", hostile_files::FaxTiffOfThreeSamples()},
      {"tiff-palette-cut-in-its-colour-map.tif", hostile_files::PaletteTiffCutInItsColourMap()},
      {"tiff-strip-past-the-end.tif", hostile_files::TiffWithStripPastTheEnd()},
      {"tiff-blank-fax-page-of-400-mpixels.tif", hostile_files::BlankFaxTiff(20000, 20000)},
      {"png-wrong-last-checksum.png", hostile_files::PngWithWrongLastChecksum()},
      {"png-without-end-chunk.png", hostile_files::PngWithoutEndChunk()},
      {"png-cut-in-last-checksum.png", hostile_files::PngCutInLastChecksum()},
      {"png-unknown-critical-chunk-after-data.png", hostile_files::PngWithUnknownCriticalChunk()},
      {"png-damaged-chunk-before-data.png", hostile_files::PngWithDamagedChunkBeforeData()},
      {"png-alpha-header-without-rows.png", hostile_files::PngClaimingAlpha(1024, 1024)},
      {"png-animated.png", hostile_files::AnimatedPng().animated},
      {"webp-animated.webp", hostile_files::AnimatedWebp().animated},
      {"webp-header-of-268-mpixels.webp", hostile_files::WebpHeaderOfLargestSize()},
      {"jpeg-of-257-scans.jpg", hostile_files::JpegOfManyScans(257)},
      {"jpeg-progressive-cut-after-first-scan.jpg",
       hostile_files::ProgressiveJpegCutAfterFirstScan(640, 480)},
      {"jpeg-progressive-claiming-400-mpixels.jpg",
       hostile_files::WithJpegFrameSize(hostile_files::ProgressiveJpegCutAfterFirstScan(64, 64),
                                        20000, 20000)},
      {"jpeg-progressive-claiming-more-than-its-first-scan-holds.jpg",
       hostile_files::WithJpegFrameSize(hostile_files::ProgressiveJpegCutAfterFirstScan(64, 64),
                                        15000, 15000)},
      {"jpeg-large-progressive-cut-after-first-scan.jpg",
       hostile_files::ProgressiveJpegCutAfterFirstScan(8000, 8000)},
      {"jpeg-exif-orientation-9.jpg", hostile_files::JpegWithExifOrientation(9)},
      {"bmp-rle-of-empty-lines-of-400-mpixels.bmp",
       hostile_files::RleBmpOfEmptyLines(20000, 20000)},
      {"bmp-negative-width.bmp", hostile_files::BmpHeaderClaiming(-4, 3, 24)},
      {"bmp-padded-rows-beyond-32-bits.bmp", hostile_files::BmpHeaderClaiming(23859, 60003, 24)},
      {"exif-xmp.png", PngBytes(rgb, {.exif = exif, .xmp = xmp})},
      {"exif-xmp.jpg", JpegBytes(rgb, {.exif = exif, .xmp = xmp})},
      {"exif-xmp.webp", WebpBytes(rgb, {.exif = exif, .xmp = xmp})},
      {"camera-exif-xmp.tif", TiffBytes(rgb, {.cameraExif = true, .xmp = xmp})},
      {"orientation-6-metadata.heic",
       HeifBytes(rgb, {.orientation = 6, .profile = SrgbProfile(), .exif = exif, .xmp = xmp})},
      {"alpha.heic", HeifBytes(rgba)},
      {"orientation-3.avif", HeifBytes(rgb, {.avif = true, .orientation = 3})},
      {"alpha.avif", HeifBytes(rgba, {.avif = true})},
      {"lossless-metadata.jxl", JxlBytes(rgb, {.orientation = 5, .exif = exif, .xmp = xmp})},
      {"lossy-alpha.jxl", JxlBytes(rgba, {.lossless = false})},
      {"grey-animated.jxl", JxlBytes(grey, {.animated = true})},
  };
}

}  // namespace

// The whole corpus, the 8000 x 8000 JPEG included, is encoded and held in memory before the
// argument count is checked, so even a wrong command line pays for it before the usage text
// appears.
int main(int argc, char** argv) { return WriteSeedCorpus(argc, argv, Seeds()); }
