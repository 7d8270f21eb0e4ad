// Reads arbitrary bytes through the format-detecting reader, whatever their
// format. A failed read must leave no picture, only a reason; a picture
// read must be within the separation's sizes, with one alpha byte per pixel
// or none, and must come back unchanged from being written as a PNG. The
// size probe reads the same bytes: where it and the reader both give a
// size, the pixel counts agree (the reader may have turned the picture).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/memory_bmp.h"
#include "image/formats/image_formats.h"

using namespace highlights;

namespace {

namespace fmt = highlights::formats;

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
  const fmt::FormatStatus written = fmt::WriteImage(
      image, fmt::Format::kPng, out, {.alpha = decoded.alpha, .iccProfile = decoded.iccProfile});
  Require(std::fclose(out) == 0 && written.ok(), "a picture read could not be written");
  const fmt::DecodedImage again =
      fmt::ReadImageBytes({reinterpret_cast<const uint8_t*>(bytes), size});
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

}  // namespace

// A few header bytes may claim a picture of up to 4 GB within the sizes the
// separation accepts. Allocations above 256 MB fail instead (the reader
// then says it has no memory, a path worth fuzzing too), so that the
// fuzzer stays on the parsing.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<fmt::PictureSize> probed = fmt::ReadPictureSize({data, size});
  const fmt::DecodedImage decoded = fmt::ReadImageBytes({data, size});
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
  return 0;
}
