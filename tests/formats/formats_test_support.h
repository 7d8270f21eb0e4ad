// Looking at what the format reader produced, for the format tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "image/formats/image_formats.h"
#include "tests/support/formats_fixture.h"

namespace formats_test {

namespace fmt = highlights::formats;
using formats_fixture::Bytes;
using formats_fixture::Picture;
using formats_fixture::Rgb;
using highlights::DibImage;

inline uint32_t Width(const fmt::DecodedImage& d) {
  return static_cast<uint32_t>(d.image->header.biWidth);
}
inline uint32_t Height(const fmt::DecodedImage& d) {
  return static_cast<uint32_t>(d.image->header.biHeight);
}

// `count` bytes from `at` on, least significant first.
inline uint32_t LoadLE(const Bytes& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// The entry of `tag` in a little-endian TIFF's first directory; its value
// field, 8 bytes in, holds a short or long itself.
inline size_t TiffEntry(const Bytes& tiff, uint16_t tag) {
  const size_t directory = LoadLE(tiff, 4, 4);
  const uint32_t count = LoadLE(tiff, directory, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + 12 * size_t{i};
    if (LoadLE(tiff, entry, 2) == tag) return entry;
  }
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// The colour of pixel (x, y), y counted from the top, of a 24-bit result.
inline Rgb PixelAt(const DibImage& image, uint32_t x, uint32_t y) {
  const uint32_t height = static_cast<uint32_t>(image.header.biHeight);
  const uint8_t* p = image.pixels + size_t{height - 1 - y} * image.rowStride + size_t{x} * 3;
  return {p[2], p[1], p[0]};
}

// A picture's sample in 8 bits, the way the reader is to reduce it.
inline uint8_t Expected8(const Picture& picture, uint32_t x, uint32_t y, uint32_t channel) {
  const uint32_t value = picture.At(x, y, channel);
  return picture.bits == 16 ? static_cast<uint8_t>((value * 255.0 / 65535.0) + 0.5)
                            : static_cast<uint8_t>(value);
}

// Whether the result shows `picture` (grey pictures as equal red, green and
// blue), each sample within `tolerance`, and its alpha, if it has one.
inline void ExpectShows(const fmt::DecodedImage& decoded, const Picture& picture,
                        int tolerance = 0) {
  ASSERT_TRUE(decoded.status.ok()) << decoded.status.Describe();
  ASSERT_EQ(Width(decoded), picture.width);
  ASSERT_EQ(Height(decoded), picture.height);
  const bool grey = picture.channels <= 2;
  const bool alpha = picture.channels == 2 || picture.channels == 4;
  ASSERT_EQ(decoded.alpha.size(), alpha ? size_t{picture.width} * picture.height : 0u);
  int worst = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const Rgb got = PixelAt(*decoded.image, x, y);
      const uint8_t samples[3] = {got.r, got.g, got.b};
      for (uint32_t c = 0; c < 3; ++c) {
        const int want = Expected8(picture, x, y, grey ? 0 : c);
        worst = std::max(worst, std::abs(samples[c] - want));
      }
      if (alpha) {
        const int want = Expected8(picture, x, y, picture.channels - 1);
        worst = std::max(worst, std::abs(decoded.alpha[size_t{y} * picture.width + x] - want));
      }
    }
  }
  EXPECT_LE(worst, tolerance);
}

inline bool Same(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(Rgb c) {
  char text[24];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", c.r, c.g, c.b);
  return text;
}

}  // namespace formats_test
