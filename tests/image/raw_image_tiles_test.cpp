// The tiled conversions between bitmap rows and record columns against the
// plain per-pixel loops, at sizes around the tile edges, for 24-bit and
// 8-bit images; the wide moves of the 24-bit case must neither read nor
// write outside their pixels, which the sanitizer build checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/dib_image.h"
#include "image/raw_image.h"
#include "tests/support/separation_fixtures.h"

using namespace highlights;

namespace {

struct RawDeleter {
  void operator()(RawImage* raw) const { ReleaseRawImage(raw); }
};
using RawPtr = std::unique_ptr<RawImage, RawDeleter>;

// Sample s of pixel (x, y) of the record, straight from the bitmap.
uint8_t BitmapSample(const DibImage& image, int x, int y, int s, int channels) {
  const uint8_t* row =
      image.pixels + static_cast<size_t>(image.header.biHeight - 1 - y) * image.rowStride;
  return channels == 1 ? row[x] : row[3 * x + 2 - s];
}

void CheckSize(int width, int height, int bits, fixtures::Random& random) {
  const int channels = bits == 8 ? 1 : 3;
  DibImage source(width, height, bits, kFileTypeBmp);
  ASSERT_NE(source.pixels, nullptr);
  // Padding bytes too are filled: the conversion must not carry them over.
  for (size_t i = 0; i < static_cast<size_t>(source.rowStride) * height; ++i) {
    source.pixels[i] = random.Byte();
  }
  RawPtr raw(CreateRawImage(width, height, channels, 0));
  ASSERT_TRUE(FillRawImageFromDib(source, *raw));
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      for (int s = 0; s < channels; ++s) {
        ASSERT_EQ(raw->data[(static_cast<size_t>(x) * height + y) * channels + s],
                  BitmapSample(source, x, y, s, channels))
            << x << "," << y;
      }
    }
  }
  DibImage back(width, height, bits, kFileTypeBmp);
  for (size_t i = 0; i < static_cast<size_t>(back.rowStride) * height; ++i) back.pixels[i] = 0xEE;
  ASSERT_TRUE(FillDibFromRawImage(*raw, back));
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  for (int row = 0; row < height; ++row) {
    const uint8_t* expected = source.pixels + static_cast<size_t>(row) * source.rowStride;
    const uint8_t* actual = back.pixels + static_cast<size_t>(row) * back.rowStride;
    ASSERT_EQ(std::vector<uint8_t>(actual, actual + rowBytes),
              std::vector<uint8_t>(expected, expected + rowBytes));
    for (size_t i = rowBytes; i < back.rowStride; ++i) ASSERT_EQ(actual[i], 0);
  }
}

TEST(RawImageConversions, MatchThePlainLoopsAroundTheTileEdges) {
  fixtures::Random random(11);
  for (const int bits : {24, 8}) {
    for (const int width : {1, 2, 3, 4, 5, 15, 16, 17, 31, 33}) {
      for (const int height : {1, 2, 3, 127, 128, 129, 300}) {
        SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(width) + "x" +
                     std::to_string(height));
        CheckSize(width, height, bits, random);
      }
    }
  }
}

TEST(RawImageConversions, RefuseMismatchedSizes) {
  DibImage image(4, 3, 24, kFileTypeBmp);
  RawPtr wrongWidth(CreateRawImage(5, 3, 3, 0));
  RawPtr wrongChannels(CreateRawImage(4, 3, 1, 0));
  EXPECT_FALSE(FillRawImageFromDib(image, *wrongWidth));
  EXPECT_FALSE(FillRawImageFromDib(image, *wrongChannels));
  EXPECT_FALSE(FillDibFromRawImage(*wrongWidth, image));
  EXPECT_FALSE(FillDibFromRawImage(*wrongChannels, image));
}

}  // namespace
