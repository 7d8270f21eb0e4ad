// Image files made by the format libraries themselves, for the reader's and
// writer's tests and the image reader fuzzer's seeds: a known picture is
// encoded here, read through the project's reader and compared.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace formats_fixture {

using Bytes = std::vector<uint8_t>;

// A picture as the libraries take it: rows top first, samples interleaved
// (grey, grey+alpha, RGB or RGBA), 8 or 16 bits each.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  uint32_t bits = 8;
  std::vector<uint16_t> samples;

  uint16_t At(uint32_t x, uint32_t y, uint32_t channel) const {
    return samples[(size_t{y} * width + x) * channels + channel];
  }
};

// A deterministic noisy picture (it does not compress away); alpha, when
// there is one, also varies from pixel to pixel.
Picture Noise(uint32_t width, uint32_t height, uint32_t channels, uint32_t bits, uint32_t seed = 1);

// Corner blocks in four plain colours, 8 x 8 pixel blocks (so that JPEG
// keeps them): red at the top left, green at the top right, blue at the
// bottom left, white at the bottom right, grey elsewhere.
Picture Corners(uint32_t width, uint32_t height);
struct Rgb {
  uint8_t r, g, b;
};
inline constexpr Rgb kTopLeft{255, 0, 0}, kTopRight{0, 255, 0}, kBottomLeft{0, 0, 255},
    kBottomRight{255, 255, 255};

// A small stand-in colour profile: only its bytes matter to the tools.
Bytes SampleProfile();

// An EXIF block as a camera writes it (make, model, date, exposure, GPS
// position, the picture's pixel size), made by libexif, in the TIFF form
// that PNG and WebP hold (JPEG puts "Exif\0\0" before it). Orientation 0
// leaves the orientation out.
Bytes CameraExif(int orientation, uint32_t pixelWidth, uint32_t pixelHeight);
// What the tests look at in a block (TIFF form), read back through libexif;
// a block it cannot read gives the defaults.
struct ExifFacts {
  bool read = false;
  std::string make;
  std::string dateTaken;
  int orientation = 0;  // 0: none
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;
  double exposure = 0;  // seconds
  bool hasGps = false;

  bool operator==(const ExifFacts&) const = default;
};
ExifFacts ReadExif(std::span<const uint8_t> tiff);
// What CameraExif's block says once its picture is upright at width x
// height: orientation 1, that pixel size.
ExifFacts CameraFacts(uint32_t width, uint32_t height);
std::ostream& operator<<(std::ostream& out, const ExifFacts& facts);
// A small XMP packet.
Bytes SampleXmp();
// lcms2's sRGB profile, a real colour profile.
Bytes SrgbProfile();

struct PngOptions {
  bool interlaced = false;
  Bytes profile{};
  Bytes exif{};  // TIFF form, in an eXIf chunk
  Bytes xmp{};   // in an iTXt chunk
};
Bytes PngBytes(const Picture& picture, const PngOptions& options = {});
// An indexed PNG: `indices` (width x height) into `palette` (RGB triples),
// with a transparency entry per colour when `paletteAlpha` is not empty.
Bytes PalettePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                 const std::vector<uint8_t>& palette,
                 const std::vector<uint8_t>& paletteAlpha = {});

struct JpegOptions {
  int quality = 100;
  int exifOrientation = 0;  // 0: no EXIF block
  Bytes profile{};
  bool cmyk = false;  // the picture's samples taken as C, M, Y and K = 0
  Bytes exif{};       // TIFF form, in place of the orientation's block
  Bytes xmp{};
};
// 8-bit grey or RGB pictures; full-resolution colour.
Bytes JpegBytes(const Picture& picture, const JpegOptions& options = {});

struct TiffOptions {
  int orientation = 1;
  Bytes profile{};
  bool tiled = false;
  bool separatePlanes = false;
  bool deflate = false;
  bool minIsWhite = false;     // grey pictures stored inverted
  bool premultiplied = false;  // alpha stored as associated
  bool cmyk = false;           // four samples marked as CMYK
  // The camera's tags as a camera's TIFF holds them, written by libtiff:
  // make and model in the picture's directory, date taken, exposure and
  // pixel size in an EXIF directory, a GPS directory; as CameraExif gives.
  bool cameraExif = false;
  Bytes xmp{};
};
Bytes TiffBytes(const Picture& picture, const TiffOptions& options = {});
// A palette TIFF of 8-bit indices with a 16-bit colour map (RGB triples, 8
// bits each, scaled).
Bytes PaletteTiff(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                  const std::vector<uint8_t>& palette);

struct WebpOptions {
  bool lossless = true;
  Bytes profile{};
  Bytes exif{};
  Bytes xmp{};
};
// 8-bit RGB or RGBA pictures.
Bytes WebpBytes(const Picture& picture, const WebpOptions& options = {});

struct HeifOptions {
  bool avif = false;     // AV1 (AVIF) rather than HEVC (HEIC)
  bool lossless = false;
  bool tenBits = false;  // the samples scaled to 10 bits (HEIC)
  int orientation = 1;   // as EXIF counts it, written as the file's rotation and mirroring
  Bytes profile{};
  Bytes exif{};          // TIFF form
  Bytes xmp{};
};
// 8-bit RGB or RGBA pictures, made by libheif's own encoders.
Bytes HeifBytes(const Picture& picture, const HeifOptions& options = {});

struct JxlOptions {
  bool lossless = true;
  int orientation = 1;  // the codestream's own
  Bytes profile{};      // lossless only
  Bytes exif{};         // TIFF form, in an Exif box
  Bytes xmp{};          // in an xml box
  bool animated = false;  // two frames, the second all black
};
// 8-bit grey, RGB or RGBA pictures, made by libjxl's encoder.
Bytes JxlBytes(const Picture& picture, const JxlOptions& options = {});

// CRC-32 as PNG chunks use it, for tests that edit a chunk.
uint32_t PngCrc(std::span<const uint8_t> bytes);

// A new empty file in /tmp, for a library that writes only to files.
std::string TemporaryPath();
// The file's bytes; the file is removed.
Bytes ReadAndRemove(const std::string& path);

}  // namespace formats_fixture
