#include "image/palette_widening.h"

#include <cstdint>
#include <new>

#include "image/dib_image.h"

namespace highlights {

DibImage* WidenToTrueColour(const DibImage& source) {
  const uint32_t bits = source.header.biBitCount;
  const RGBQUAD* palette = source.Palette();
  if (source.pixels == nullptr || palette == nullptr || (bits != 1 && bits != 4 && bits != 8)) {
    return nullptr;
  }
  const int32_t width = source.header.biWidth;
  const int32_t height = source.header.biHeight;
  DibImage* wide = new (std::nothrow) DibImage(width, height, 24, source.imageType);
  if (wide == nullptr) return nullptr;
  if (wide->pixels == nullptr) {
    delete wide;
    return nullptr;
  }

  // Indices are packed into bytes with the leftmost pixel in the most
  // significant bits. Every index is below 2^bits, which is exactly the
  // palette size a bitmap of that depth has.
  const uint32_t indexMask = (1u << bits) - 1u;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = source.pixels + static_cast<size_t>(y) * source.rowStride;
    uint8_t* out = wide->pixels + static_cast<size_t>(y) * wide->rowStride;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t bitOffset = static_cast<uint32_t>(x) * bits;
      const uint32_t shift = 8 - bits - bitOffset % 8;
      const RGBQUAD& colour = palette[(in[bitOffset / 8] >> shift) & indexMask];
      out[3 * x] = colour.rgbBlue;
      out[3 * x + 1] = colour.rgbGreen;
      out[3 * x + 2] = colour.rgbRed;
    }
  }
  return wide;
}

}  // namespace highlights
