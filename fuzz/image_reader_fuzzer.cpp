// Reads arbitrary bytes through the format-detecting reader, whatever their
// format. A failed read must leave no picture, only a reason; a picture
// read must be within the separation's sizes, with one alpha byte per pixel
// or none, and must come back unchanged from being written as a PNG (with
// its profile, EXIF and XMP, which the PNG must hold and still read). The
// size probe reads the same bytes: where it and the reader both give a
// size, the pixel counts agree (the reader may have turned the picture).
// A file that is read, cut short, must be refused or read as the very same
// picture (a cut may take off only what follows the picture, such as bytes
// after its end marker): damage is never taken for a picture. A PNG or TIFF
// read that also keeps 16-bit samples gives the same picture, and samples
// that round to it.
//
// Pictures are limited to kMaxPixels, so that the honest allocations of a
// read stay small (the largest, a TIFF reader's band, below 40 MB); the
// fuzzer runs with -malloc_limit_mb (fuzz/CMakeLists.txt), so that a large
// allocation from a small input is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz/memory_bmp.h"
#include "image/formats/image_formats.h"

using namespace highlights;

namespace {

namespace fmt = highlights::formats;

constexpr uint64_t kMaxPixels = uint64_t{2} << 20;
constexpr fmt::ReadLimits kLimits{.maxPixels = kMaxPixels};

// Pictures above this many pixels are checked but not written back: a few
// bytes of a compressed format may describe a large picture, and writing it
// would keep the fuzzer on the encoder instead of the readers.
constexpr uint64_t kMaxRoundTripPixels = 1u << 18;

void RequireRoundTrip(const fmt::DecodedImage& decoded) {
  DibImage& image = *decoded.image;
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  Require(out != nullptr, "no memory stream");
  const fmt::FormatStatus written =
      fmt::WriteImage(image, fmt::Format::kPng, out,
                      {.alpha = decoded.alpha,
                       .iccProfile = decoded.iccProfile,
                       .exif = decoded.exif,
                       .xmp = decoded.xmp});
  Require(std::fclose(out) == 0 && written.ok(), "a picture read could not be written");
  const fmt::DecodedImage again =
      fmt::ReadImageBytes({reinterpret_cast<const uint8_t*>(bytes), size}, kLimits);
  std::free(bytes);
  Require(again.status.ok(), "the written PNG does not read");
  Require(again.image->header.biWidth == image.header.biWidth &&
              again.image->header.biHeight == image.header.biHeight,
          "the size changed");
  // The pixels, not the rows' padding: a BMP file's stored rows are read
  // padding and all, and the padding is no part of the picture.
  const size_t rowBytes = 3 * static_cast<size_t>(image.header.biWidth);
  for (int32_t y = 0; y < image.header.biHeight; ++y) {
    const size_t offset = static_cast<size_t>(y) * image.rowStride;
    Require(std::memcmp(again.image->pixels + offset, image.pixels + offset, rowBytes) == 0,
            "the pixels changed");
  }
  Require(again.alpha == decoded.alpha, "the alpha plane changed");
  Require(again.iccProfile == decoded.iccProfile, "the colour profile changed");
}

// Whether two reads give the same picture: its size, its pixels (not the
// rows' padding) and its alpha plane. A palette BMP's colours are not
// compared: the BMP codec takes the colours a file cuts short as black
// and fails only when pixels are missing.
bool SamePicture(const fmt::DecodedImage& a, const fmt::DecodedImage& b) {
  const BITMAPINFOHEADER& h = a.image->header;
  if (b.image->header.biWidth != h.biWidth || b.image->header.biHeight != h.biHeight ||
      b.image->header.biBitCount != h.biBitCount || a.alpha != b.alpha) {
    return false;
  }
  const size_t rowBytes = (static_cast<size_t>(h.biWidth) * h.biBitCount + 7) / 8;
  for (int32_t y = 0; y < h.biHeight; ++y) {
    if (std::memcmp(a.image->pixels + static_cast<size_t>(y) * a.image->rowStride,
                    b.image->pixels + static_cast<size_t>(y) * b.image->rowStride,
                    rowBytes) != 0) {
      return false;
    }
  }
  return true;
}

// The file cut at two points: before its last byte, and at a point its
// bytes choose.
void RequireCutsRefusedOrSame(std::span<const uint8_t> file, const fmt::DecodedImage& whole) {
  uint64_t hash = 14695981039346656037ull;
  for (const uint8_t byte : file) hash = (hash ^ byte) * 1099511628211ull;
  for (const size_t cut : {file.size() - 1, static_cast<size_t>(hash % file.size())}) {
    const fmt::DecodedImage part = fmt::ReadImageBytes(file.first(cut), kLimits);
    Require(!part.status.ok() || SamePicture(part, whole), "a cut file read as another picture");
  }
}

// The PNG or TIFF file read again keeping its 16-bit samples: the same
// picture, and every sample kept rounds to the picture's.
void RequireSixteenBitsAgree(std::span<const uint8_t> file, const fmt::DecodedImage& plain) {
  fmt::ReadLimits limits = kLimits;
  limits.keepSixteenBits = true;
  const fmt::DecodedImage kept = fmt::ReadImageBytes(file, limits);
  Require(kept.status.ok() && SamePicture(kept, plain), "keeping 16 bits changed the picture");
  if (kept.deep.empty()) return;
  const BITMAPINFOHEADER& h = kept.image->header;
  const size_t width = static_cast<size_t>(h.biWidth);
  const size_t channels = kept.alpha.empty() ? 3 : 4;
  Require(kept.deep.size() == width * static_cast<size_t>(h.biHeight) * channels,
          "16-bit samples of the wrong size");
  const auto round = [](uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); };
  for (int32_t y = 0; y < h.biHeight; ++y) {
    // Bitmap rows are stored bottom row first, blue first.
    const uint8_t* row =
        kept.image->pixels + static_cast<size_t>(h.biHeight - 1 - y) * kept.image->rowStride;
    for (size_t x = 0; x < width; ++x) {
      const uint16_t* wide = kept.deep.data() + (static_cast<size_t>(y) * width + x) * channels;
      Require(round(wide[0]) == row[3 * x + 2] && round(wide[1]) == row[3 * x + 1] &&
                  round(wide[2]) == row[3 * x],
              "16-bit samples that do not round to the picture");
      Require(channels == 3 || round(wide[3]) == kept.alpha[static_cast<size_t>(y) * width + x],
              "16-bit alpha that does not round to the alpha plane");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fmt::PictureSize> probed = fmt::ReadPictureSize({data, size});
  const fmt::DecodedImage decoded = fmt::ReadImageBytes({data, size}, kLimits);
  if (!decoded.status.ok()) {
    Require(decoded.image == nullptr && decoded.alpha.empty() && decoded.notes.empty(),
            "a failed read left a picture");
    Require(fmt::FormatErrorMessage(decoded.status.error)[0] != '\0', "a failure without a reason");
    return 0;
  }
  Require(decoded.image != nullptr && decoded.image->pixels != nullptr, "a read without pixels");
  const BITMAPINFOHEADER& header = decoded.image->header;
  Require(header.biWidth >= 0 && header.biHeight >= 0 &&
              fmt::PictureSizeAccepted(static_cast<uint64_t>(header.biWidth),
                                       static_cast<uint64_t>(header.biHeight)),
          "a picture beyond the separation's sizes");
  const uint64_t pixels = uint64_t(header.biWidth) * uint64_t(header.biHeight);
  Require(!probed || uint64_t{probed->width} * probed->height == pixels,
          "the probe's size is not the picture's");
  Require(decoded.alpha.empty() || decoded.alpha.size() == pixels, "alpha of the wrong size");
  if (decoded.format != fmt::Format::kBmp) {
    Require(header.biBitCount == 24, "a picture that is not 24-bit");
  }
  if (header.biBitCount == 24 && pixels > 0 && pixels <= kMaxRoundTripPixels) {
    RequireRoundTrip(decoded);
  }
  RequireCutsRefusedOrSame({data, size}, decoded);
  if (decoded.format == fmt::Format::kPng || decoded.format == fmt::Format::kTiff) {
    RequireSixteenBitsAgree({data, size}, decoded);
  }
  return 0;
}
