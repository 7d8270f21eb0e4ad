/*
 * Prepares the bitmaps that a separation reads and writes, and tells grey images from coloured
 * ones. A conversion replaces the caller's image only once the new one exists, so after a failure
 * the caller still owns the old one. The layout check compares a bitmap with the header a new
 * 24-bit one would have, and the clearing functions zero whole rows or just their padding.
 */
#include "separation/run_bitmaps.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "image/bmp_format.h"
#include "image/dib_image.h"
#include "image/palette_widening.h"
#include "separation/separation_pass.h"
#include "separation/separation_run.h"

namespace highlights {
namespace {

// Palette images are separated as the colours their palettes give them.
bool WidenPaletteInput(std::unique_ptr<DibImage>& image) {
  if (image->header.biBitCount > 8) return true;
  DibImage* wide = WidenToTrueColour(*image);
  if (wide == nullptr) return false;
  // The reset frees the palette image and takes ownership of the widened one, so it has to follow
  // the widening, which reads the old image.
  image.reset(wide);
  return true;
}

}  // namespace

// An image without pixels has nothing to warn about and counts as coloured.
bool HasColour(const DibImage& image) {
  const BITMAPINFOHEADER& h = image.header;
  const uint32_t bits = h.biBitCount;
  if (image.pixels == nullptr || h.biWidth <= 0 || h.biHeight <= 0) return true;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return true;
  const uint64_t width = static_cast<uint64_t>(h.biWidth);
  const RGBQUAD* palette = image.Palette();
  for (uint64_t y = 0; y < static_cast<uint64_t>(h.biHeight); ++y) {
    const uint8_t* row = image.pixels + y * image.rowStride;
    for (uint64_t x = 0; x < width; ++x) {
      uint8_t blue, green, red;
      if (bits == 24) {
        blue = row[3 * x];
        green = row[3 * x + 1];
        red = row[3 * x + 2];
      } else {
        const uint64_t bit = x * bits;
        // Pixels are packed from the high bits down. With 4 bits, x = 2 starts at bit 8 and takes
        // byte 1 shifted right by 4; x = 3 starts at bit 12 and takes the same byte unshifted.
        const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (palette == nullptr || index >= h.biClrUsed) continue;  // black, like its widening
        blue = palette[index].rgbBlue;
        green = palette[index].rgbGreen;
        red = palette[index].rgbRed;
      }
      if (blue != green || green != red) return true;
    }
  }
  return false;
}

namespace detail {

bool MakeTwentyFourBit(std::unique_ptr<DibImage>& image) {
  if (!WidenPaletteInput(image)) return false;
  if (image->header.biBitCount == 24) return true;
  auto blank =
      std::make_unique<DibImage>(image->header.biWidth, image->header.biHeight, 24, kFileTypeBmp);
  // A bitmap object can exist without its pixel block, so the pointer is tested before the old
  // image is given up.
  if (blank->pixels == nullptr) return false;
  image = std::move(blank);
  return true;
}

bool LaidOutAsNewTwentyFourBit(const DibImage& image) {
  const BITMAPINFOHEADER& h = image.header;
  if (image.dib == nullptr || image.blockOwner != nullptr || h.biWidth < 0 || h.biHeight < 0) {
    return false;
  }
  BITMAPINFOHEADER expected;
  expected.biSize = kInfoHeaderSize;
  expected.biWidth = h.biWidth;
  expected.biHeight = h.biHeight;
  expected.biPlanes = 1;
  expected.biBitCount = 24;
  expected.biCompression = BI_RGB;
  expected.biSizeImage = image.rowStride * static_cast<uint32_t>(h.biHeight);
  uint8_t expectedBytes[kInfoHeaderSize];
  uint8_t headerBytes[kInfoHeaderSize];
  StoreInfoHeader(expectedBytes, expected);
  StoreInfoHeader(headerBytes, h);
  // The header is held twice, as a struct and as bytes at the start of the block, and the two can
  // differ, so both are compared with the expected bytes.
  return image.rowStride == BmpRowBytes(static_cast<uint64_t>(h.biWidth), 24) &&
         image.pixels == image.dib + kInfoHeaderSize &&
         std::memcmp(headerBytes, expectedBytes, kInfoHeaderSize) == 0 &&
         std::memcmp(image.dib, expectedBytes, kInfoHeaderSize) == 0;
}

void ClearRows(DibImage& image, SeparationPass* pass) {
  const size_t bytes =
      static_cast<size_t>(image.rowStride) * static_cast<size_t>(image.header.biHeight);
  if (pass != nullptr) {
    pass->Clear(image.pixels, bytes);
  } else {
    std::memset(image.pixels, 0, bytes);
  }
}

void ClearRowPadding(DibImage& image, size_t rowBytes) {
  // A 24-bit row of 5 pixels has 15 sample bytes in a stride of 16, so one byte is cleared.
  // rowBytes must not exceed the stride, or the unsigned length wraps.
  for (int32_t row = 0; row < image.header.biHeight; ++row) {
    std::memset(image.pixels + static_cast<size_t>(row) * image.rowStride + rowBytes, 0,
                image.rowStride - rowBytes);
  }
}

}  // namespace detail
}  // namespace highlights
