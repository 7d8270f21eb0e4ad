// The picture as the gentle pass reads it: 24-bit rows, bottom row first,
// addressed from the top left.
#pragma once

#include <cstddef>
#include <cstdint>

namespace highlights::gentle {

struct PictureRows {
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* pixels = nullptr;
  size_t stride = 0;

  // The three samples of pixel (x, y), y counted from the top row.
  const uint8_t* At(int32_t x, int32_t y) const {
    return pixels + static_cast<size_t>(height - 1 - y) * stride + 3 * static_cast<size_t>(x);
  }
};

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Meets(const PixelRect& o) const {
    return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
  }
};

}  // namespace highlights::gentle
